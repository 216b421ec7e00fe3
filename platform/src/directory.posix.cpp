#include "platform/directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "posix/descriptor.hpp"
#include "tree_primitives.hpp"

namespace platform {
namespace {

using posix::UniqueFd;

int open_retrying(int at, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(at, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int fd_of(const Directory& directory) { return static_cast<int>(directory.native()); }

std::unexpected<Error> last_error() { return std::unexpected(Error::last_os_error()); }

tree::EntryType type_of(mode_t mode) {
  if (S_ISREG(mode)) return tree::EntryType::File;
  if (S_ISDIR(mode)) return tree::EntryType::Directory;
  if (S_ISLNK(mode)) return tree::EntryType::Link;
  return tree::EntryType::Other;
}

}  // namespace

Result<Directory> Directory::open(const std::string& path) {
  const int fd = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(Error::with_path(path, Error::last_os_error()));
  return Directory(fd, path);
}

Directory::Directory(Directory&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(path_, other.path_);
  return *this;
}

Directory::~Directory() { UniqueFd(static_cast<int>(handle_)).reset(); }

namespace tree {
namespace {

Result<Directory> open_directory_at(int at, const char* name, int access = O_RDONLY) {
  const int fd = open_retrying(at, name, access | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    // A link that took the name since it was listed.
    if (errno == ELOOP) return std::unexpected(Error::os(ENOTDIR));
    return last_error();
  }
  return Access::make(fd);
}

// Fills the new file; its mode gains execute permission where it has read
// permission when asked.
Result<void> fill(int file, std::string_view bytes, NewFile kind) {
  INTAKE_TRY(posix::write_all(file, bytes));
  if (kind != NewFile::Executable) return {};
  struct stat info;
  if (::fstat(file, &info) != 0) return last_error();
  const mode_t readable = info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Each read bit sits two places above the execute bit of the same class.
  if (::fchmod(file, (info.st_mode & 07777) | (readable >> 2)) != 0) return last_error();
  return {};
}

// Removes the file this process created, unless the name leads to something
// else by now.
void remove_own(int directory, const char* name, int file) {
  struct stat made;
  struct stat now;
  if (::fstat(file, &made) == 0 && ::fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      made.st_dev == now.st_dev && made.st_ino == now.st_ino) {
    (void)::unlinkat(directory, name, 0);
  }
}

}  // namespace

Result<Directory> make_directory(const Directory& parent, const std::string& name) {
  if (::mkdirat(fd_of(parent), name.c_str(), 0700) != 0) return last_error();
  return open_directory_at(fd_of(parent), name.c_str());
}

Result<void> write_new_file(const Directory& parent, const std::string& name,
                            std::string_view bytes, NewFile kind, Identity* made) {
  // O_EXCL fails on any entry at the name and never follows a link there.
  UniqueFd file(
      open_retrying(fd_of(parent), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (!file.valid()) return last_error();
  Result<void> written = fill(file.get(), bytes, kind);
  if (!written) {
    remove_own(fd_of(parent), name.c_str(), file.get());
    return written;
  }
  if (made) {
    struct stat info;
    if (::fstat(file.get(), &info) != 0) return last_error();
    *made = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }
  return file.close();
}

// The name is looked at and then removed: a file put there in between by
// someone who may write the folder could go, which the system gives no way
// to rule out (no removal by descriptor).
Result<bool> remove_file_if(const Directory& parent, const std::string& name,
                            const Identity& identity) {
  struct stat info;
  if (::fstatat(fd_of(parent), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return last_error();
  }
  const Identity found{static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino)};
  if (!S_ISREG(info.st_mode) || found != identity) return false;
  if (::unlinkat(fd_of(parent), name.c_str(), 0) != 0) return last_error();
  return true;
}

Result<void> rename(const Directory& from_parent, const std::string& from,
                    const Directory& to_parent, const std::string& to, bool replace) {
  const int from_at = fd_of(from_parent);
  const int to_at = fd_of(to_parent);
  if (!replace) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(from_at, from.c_str(), to_at, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return last_error();
      // The file system cannot refuse to replace: renameat() still refuses
      // a file, and a directory that holds anything.
#endif
    struct stat info;
    if (::fstatat(to_at, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      return std::unexpected(Error::os(EEXIST));
    }
  }
  if (::renameat(from_at, from.c_str(), to_at, to.c_str()) != 0) return last_error();
  return {};
}

Result<std::vector<Entry>> list(const Directory& directory) {
  UniqueFd listing_fd(open_retrying(fd_of(directory), ".", O_RDONLY | O_DIRECTORY));
  if (!listing_fd.valid()) return last_error();
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return last_error();
  // The directory stream owns the descriptor from here on.
  listing_fd.release();
  std::vector<Entry> entries;
  int read_error = 0;
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(listing);
    if (found == nullptr) {
      read_error = errno;
      break;
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::Other;
    switch (found->d_type) {
      case DT_REG:
        type = EntryType::File;
        break;
      case DT_DIR:
        type = EntryType::Directory;
        break;
      case DT_LNK:
        type = EntryType::Link;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not say in the listing.
        struct stat info;
        if (::fstatat(::dirfd(listing), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          read_error = errno;
          break;
        }
        type = type_of(info.st_mode);
        break;
      }
      default:
        break;
    }
    if (read_error != 0) break;
    entries.push_back({std::string(name), type});
  }
  ::closedir(listing);
  if (read_error != 0) return std::unexpected(Error::os(read_error));
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

Result<std::optional<Entry>> entry_at(const Directory& parent, const std::string& name) {
  struct stat info;
  if (::fstatat(fd_of(parent), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return last_error();
  }
  return Entry{name, type_of(info.st_mode)};
}

Result<Directory> enter(const Directory& parent, const Entry& entry, Purpose purpose) {
  const char* name = entry.name.c_str();
  if (purpose == Purpose::Removal) {
    // Emptying needs the owner's right to list, enter and change it.
    struct stat info;
    if (::fstatat(fd_of(parent), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        (info.st_mode & S_IRWXU) != S_IRWXU && info.st_uid == ::geteuid()) {
      (void)::fchmodat(fd_of(parent), name, (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    }
  }
  return open_directory_at(fd_of(parent), name);
}

// Climbing needs no permission to read the directories; entries are still
// reached relative to the handle.
Result<Directory> open_parent(const Directory& directory) {
#ifdef O_PATH
  return open_directory_at(fd_of(directory), "..", O_PATH);
#else
  return open_directory_at(fd_of(directory), "..");
#endif
}

Result<Identity> identity_of(const Directory& directory) {
  struct stat info;
  if (::fstat(fd_of(directory), &info) != 0) return last_error();
  return Identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The device and, on Linux, the mount itself, which also tells a bind mount
// of the same file system apart.
Result<Mount> mount_of(const Directory& directory) {
  struct stat info;
  if (::fstat(fd_of(directory), &info) != 0) return last_error();
  Mount mount{static_cast<std::uint64_t>(info.st_dev), 0};
#ifdef STATX_MNT_ID
  struct statx extended;
  if (::statx(fd_of(directory), "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0 &&
      (extended.stx_mask & STATX_MNT_ID)) {
    mount.mount = extended.stx_mnt_id;
  }
#endif
  return mount;
}

Result<void> remove_entry(const Directory& parent, const Entry& entry) {
  if (::unlinkat(fd_of(parent), entry.name.c_str(), 0) != 0) return last_error();
  return {};
}

Result<void> remove_empty_directory(const Directory& parent, const std::string& name) {
  if (::unlinkat(fd_of(parent), name.c_str(), AT_REMOVEDIR) != 0) return last_error();
  return {};
}

// However long: the size a status query gives may be zero (on some file
// systems) or stale.
Result<std::optional<std::string>> read_link(const Directory& parent, const Entry& entry) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length =
        ::readlinkat(fd_of(parent), entry.name.c_str(), target.data(), target.size());
    if (length < 0) return last_error();
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Result<void> make_link(const Directory& parent, const std::string& name, const std::string& target,
                       bool) {
  if (::symlinkat(target.c_str(), fd_of(parent), name.c_str()) != 0) return last_error();
  return {};
}

namespace {

std::unexpected<CopyFailure> source_failed(Error error) {
  return std::unexpected(CopyFailure{false, std::move(error)});
}
std::unexpected<CopyFailure> copy_failed(Error error) {
  return std::unexpected(CopyFailure{true, std::move(error)});
}

// Copies [from, to) of the source, in pieces, to the same place in the copy.
// Stops early where the source ends sooner (it shrank meanwhile); gives the
// offset reached.
Result<off_t, CopyFailure> copy_range(int source, int copy, off_t from, off_t to,
                                      std::vector<char>& buffer) {
  while (from < to) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(to - from, static_cast<off_t>(buffer.size())));
    const ssize_t got = ::pread(source, buffer.data(), want, from);
    if (got < 0) {
      if (errno == EINTR) continue;
      return source_failed(Error::last_os_error());
    }
    if (got == 0) return from;
    std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    while (!piece.empty()) {
      const ssize_t put = ::pwrite(copy, piece.data(), piece.size(), from);
      if (put < 0) {
        if (errno == EINTR) continue;
        return copy_failed(Error::last_os_error());
      }
      if (put == 0) return copy_failed(Error::from_kind(ErrorKind::WriteZero));
      piece.remove_prefix(static_cast<std::size_t>(put));
      from += put;
    }
  }
  return from;
}

// Copies the data of the first `size` bytes, skipping the holes the system
// tells (SEEK_DATA/SEEK_HOLE), and gives the copy that size: a file that
// grows meanwhile is not chased, and a sparse one stays sparse.
Result<void, CopyFailure> copy_content(int source, int copy, off_t size) {
  std::vector<char> buffer(64 * 1024);
  off_t at = 0;
  off_t end = size;
  while (at < size) {
    off_t data = ::lseek(source, at, SEEK_DATA);
    off_t hole = size;
    if (data < 0) {
      // ENXIO: only a hole is left before the end.
      if (errno == ENXIO) break;
      if (errno != EINVAL) return source_failed(Error::last_os_error());
      // No hole information on this file system: all of it is data.
      data = at;
    } else {
      hole = ::lseek(source, data, SEEK_HOLE);
      if (hole < 0) hole = size;
    }
    if (data >= size) break;
    hole = std::min(hole, size);
    INTAKE_ASSIGN_OR_RETURN(const off_t reached, copy_range(source, copy, data, hole, buffer));
    if (reached < hole) {
      end = reached;
      break;
    }
    at = hole;
  }
  if (::ftruncate(copy, end) != 0) return copy_failed(Error::last_os_error());
  return {};
}

}  // namespace

Result<FileCopy, CopyFailure> copy_file(const Directory& from, const Entry& entry,
                                        const Directory& to) {
  const char* name = entry.name.c_str();
  // Opened without waiting on a pipe that took the listed name since.
  UniqueFd source(open_retrying(fd_of(from), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
  if (!source.valid()) {
    if (errno == EACCES) return FileCopy::Unreadable;
    return source_failed(Error::last_os_error());
  }
  struct stat info;
  if (::fstat(source.get(), &info) != 0) return source_failed(Error::last_os_error());
  if (!S_ISREG(info.st_mode)) {
    return source_failed(Error::custom(ErrorKind::InvalidInput, "changed while copied"));
  }
  const mode_t permissions = info.st_mode & 0777;
  UniqueFd copy(
      open_retrying(fd_of(to), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, permissions));
  if (!copy.valid()) return copy_failed(Error::last_os_error());
  // The creation mode passed through the umask; the copy keeps the file's bits.
  if (::fchmod(copy.get(), permissions) != 0) return copy_failed(Error::last_os_error());
  if (auto copied = copy_content(source.get(), copy.get(), info.st_size); !copied) {
    return std::unexpected(std::move(copied).error());
  }
  if (Result<void> closed = copy.close(); !closed) return copy_failed(std::move(closed).error());
  return FileCopy::Copied;
}

// A quarter of the descriptors the process may hold, two per level (a
// copy's source and destination), leaves room for the other threads.
std::size_t open_level_budget() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 8, 1, 256);
}

}  // namespace tree
}  // namespace platform
