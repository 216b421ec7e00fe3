#include "platform/filesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "filesystem_backend.hpp"
#include "posix/descriptor.hpp"
#include "posix/directory_chain.hpp"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace platform {

namespace {

using posix::UniqueFd;

Error from_error_code(const std::error_code& code) { return Error::os(code.value()); }

using posix::DirectoryChain;
using posix::FileId;

void keep_first(Result<void>& first, Result<void> next) {
  if (first.has_value() && !next.has_value()) first = std::move(next);
}

Result<UniqueFd> open_at(int parent, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(parent, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::last_os_error());
  return UniqueFd(fd);
}

Result<void> unlink_at(int parent, const char* name, int flags) {
  if (::unlinkat(parent, name, flags) != 0) return std::unexpected(Error::last_os_error());
  return {};
}

// The names in the open directory, "." and ".." left out, in byte order.
Result<std::vector<std::string>> list_names(int directory) {
  UniqueFd listing_fd(::dup(directory));
  if (!listing_fd.valid()) return std::unexpected(Error::last_os_error());
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return std::unexpected(Error::last_os_error());
  // The directory stream owns the descriptor from here on.
  listing_fd.release();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int read_error = errno;
  ::closedir(listing);
  if (read_error != 0) return std::unexpected(Error::os(read_error));
  std::sort(names.begin(), names.end());
  return names;
}

// A directory's names, read once before anything in it changes, and how far
// the walk has gone through them.
struct Listing {
  std::vector<std::string> names;
  std::size_t next = 0;
  bool done() const { return next == names.size(); }
};

// A directory that a walk has opened.
struct Opened {
  UniqueFd fd;
  FileId id;
};

Result<Opened> opened(Result<UniqueFd> fd) {
  if (!fd) return std::unexpected(std::move(fd).error());
  INTAKE_ASSIGN_OR_RETURN(const FileId id, posix::file_id_of(fd->get()));
  return Opened{std::move(*fd), id};
}

// Where a directory is mounted: its device and, on Linux, the mount itself,
// which also tells a bind mount of the same file system apart.
struct Mount {
  dev_t device = 0;
  std::uint64_t mount = 0;
  friend bool operator==(const Mount&, const Mount&) = default;
};

Result<Mount> mount_of(int directory) {
  struct stat info;
  if (::fstat(directory, &info) != 0) return std::unexpected(Error::last_os_error());
  Mount mount{info.st_dev, 0};
#ifdef STATX_MNT_ID
  struct statx extended;
  if (::statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0 &&
      (extended.stx_mask & STATX_MNT_ID)) {
    mount.mount = extended.stx_mnt_id;
  }
#endif
  return mount;
}

Error another_mount() {
  return Error::custom(ErrorKind::CrossesDevices,
                       "not removed: another file system is mounted there");
}

// Removal may empty a directory only when its owner may list, enter and
// change it; one this process owns gets those permissions back first, on the
// directory itself and never through a link.
Result<UniqueFd> open_for_removal(int parent, const char* name, const struct stat& info) {
  if ((info.st_mode & S_IRWXU) != S_IRWXU && info.st_uid == ::geteuid()) {
    (void)::fchmodat(parent, name, (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  }
  return open_at(parent, name, O_RDONLY | O_DIRECTORY);
}

// Removes the entry at once unless it is a directory, which is opened to be
// emptied first. A directory on another mount than `root` is left as it is:
// removal never reaches into another file system.
Result<std::optional<Opened>> take_entry(int parent, const char* name,
                                         const std::optional<Mount>& root) {
  struct stat info;
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(Error::last_os_error());
  }
  if (!S_ISDIR(info.st_mode)) {
    INTAKE_TRY(unlink_at(parent, name, 0));
    return std::nullopt;
  }
  if (root && info.st_dev != root->device) return std::unexpected(another_mount());
  Result<Opened> directory = opened(open_for_removal(parent, name, info));
  if (!directory) {
    // Replaced by a link or a file since the status query: remove that entry.
    const std::int32_t code = directory.error().raw_os_error();
    if (code != ELOOP && code != ENOTDIR) return std::unexpected(std::move(directory).error());
    INTAKE_TRY(unlink_at(parent, name, 0));
    return std::nullopt;
  }
  if (root) {
    INTAKE_ASSIGN_OR_RETURN(const Mount mount, mount_of(directory->fd.get()));
    if (mount != *root) return std::unexpected(another_mount());
  }
  return std::move(*directory);
}

// A directory being emptied, by its name in the one above.
struct Emptying {
  std::string name;
  Listing listing;
};

// Empties the directory depth first. The way down is held in an explicit
// chain, not on the call stack: a tool may leave a tree of any depth. Each
// directory's names are read first and then removed relative to its
// descriptor, so a renamed or replaced ancestor cannot redirect the walk.
Result<void> remove_contents(Opened root, const Mount& mount) {
  DirectoryChain chain;
  std::vector<Emptying> levels;
  Result<void> outcome;
  auto enter = [&](Opened directory, std::string name) {
    Result<std::vector<std::string>> names = list_names(directory.fd.get());
    if (!names) keep_first(outcome, std::unexpected(names.error()));
    levels.push_back({std::move(name), {names ? std::move(*names) : std::vector<std::string>{}}});
    chain.enter(std::move(directory.fd), directory.id);
  };
  enter(std::move(root), "");
  while (!levels.empty()) {
    Listing& listing = levels.back().listing;
    if (!listing.done()) {
      std::string name = listing.names[listing.next++];
      Result<std::optional<Opened>> taken = take_entry(chain.deepest(), name.c_str(), mount);
      if (!taken) {
        keep_first(outcome, std::unexpected(std::move(taken).error()));
      } else if (*taken) {
        enter(std::move(**taken), std::move(name));
      }
      continue;
    }
    const std::string name = std::move(levels.back().name);
    levels.pop_back();
    if (Result<void> left = chain.leave(); !left) {
      keep_first(outcome, std::move(left));
      return outcome;
    }
    if (!levels.empty())
      keep_first(outcome, unlink_at(chain.deepest(), name.c_str(), AT_REMOVEDIR));
  }
  return outcome;
}

// Copies the bytes in pieces, so that a large file is never held whole.
Result<void> copy_content(int from, int to) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::last_os_error());
    }
    if (got == 0) return {};
    INTAKE_TRY(
        posix::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))));
  }
}

// The link's target text, however long: the size a status query gives may
// be zero (on some file systems) or stale.
Result<std::string> read_link_at(int parent, const char* name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(parent, name, target.data(), target.size());
    if (length < 0) return std::unexpected(Error::last_os_error());
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The path from the walk's root to the directory it is in, kept as the walk
// goes down and up, so that no level holds a path of its own.
class PathTrail {
 public:
  void enter(std::string_view name) {
    lengths_.push_back(text_.size());
    if (!text_.empty()) text_ += kPathSeparator;
    text_ += name;
  }
  void leave() {
    text_.resize(lengths_.back());
    lengths_.pop_back();
  }
  // The path of an entry of the current directory.
  std::string below(std::string_view name) const {
    return text_.empty() ? std::string(name) : join_path(text_, name);
  }

 private:
  std::string text_;
  std::vector<std::size_t> lengths_;
};

// Names an entry of a copy in errors and in the list of what was left out;
// built only when needed.
struct CopyPlace {
  const std::string& from;
  const std::string& to;
  const PathTrail& trail;

  std::string relative(std::string_view name) const { return trail.below(name); }
  std::string source(std::string_view name) const { return join_path(from, relative(name)); }
  std::string copy(std::string_view name) const { return join_path(to, relative(name)); }
};

Error destination_inside_source() {
  return Error::custom(ErrorKind::InvalidInput, "the copy's destination is inside its source");
}

// The directory a new entry at `path` goes in.
std::string parent_or_current(const std::string& path) {
  const std::string parent = parent_path(path);
  return parent.empty() ? std::string(".") : parent;
}

// Whether the directory at `path` is `ancestor` or lies below it, by identity:
// climbing ".." meets the real parents, whatever links or mounts the path
// went through. Climbing needs no permission to read the directories.
Result<bool> lies_within(const std::string& path, const FileId& ancestor) {
#ifdef O_PATH
  constexpr int kClimb = O_PATH | O_DIRECTORY;
#else
  constexpr int kClimb = O_RDONLY | O_DIRECTORY;
#endif
  int fd;
  do {
    fd = ::open(path.c_str(), kClimb | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::last_os_error());
  UniqueFd at(fd);
  INTAKE_ASSIGN_OR_RETURN(FileId id, posix::file_id_of(at.get()));
  for (;;) {
    if (id == ancestor) return true;
    INTAKE_ASSIGN_OR_RETURN(UniqueFd up, open_at(at.get(), "..", kClimb));
    INTAKE_ASSIGN_OR_RETURN(const FileId up_id, posix::file_id_of(up.get()));
    // The root is its own parent.
    if (up_id == id) return false;
    at = std::move(up);
    id = up_id;
  }
}

// A directory met by a copy: open on both sides, its names to be copied next.
struct Entered {
  Opened source;
  Opened copy;
  std::vector<std::string> names;
};

// Copies one listed entry; a directory is created and returned, for its
// entries to be copied next. Both sides are reached through their parents'
// descriptors, so neither a long path nor a renamed ancestor can lead the
// copy elsewhere, and no link is followed. An entry this process may not read
// is left out and listed: the rest of what a failed check left is still worth
// keeping. The destination is known by its identity, so no path to it, links
// and mounts included, leads the copy into its own output.
Result<std::optional<Entered>> copy_entry(int from, int to, const std::string& name,
                                          const CopyPlace& place, const FileId& destination,
                                          TreeCopy& copy) {
  const char* at = name.c_str();
  auto from_failed = [&](Error error) {
    return std::unexpected(Error::with_path(place.source(name), std::move(error)));
  };
  auto to_failed = [&](Error error) {
    return std::unexpected(Error::with_path(place.copy(name), std::move(error)));
  };
  auto skip = [&]() -> std::optional<Entered> {
    copy.skipped.push_back(place.relative(name));
    return std::nullopt;
  };
  struct stat info;
  if (::fstatat(from, at, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return from_failed(Error::last_os_error());
  if (S_ISLNK(info.st_mode)) {
    Result<std::string> target = read_link_at(from, at);
    if (!target) return from_failed(std::move(target).error());
    if (::symlinkat(target->c_str(), to, at) != 0) return to_failed(Error::last_os_error());
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return skip();
  // Opened without waiting on a pipe that took the listed name since.
  const int type_flag = S_ISDIR(info.st_mode) ? O_DIRECTORY : O_NONBLOCK;
  Result<UniqueFd> source = open_at(from, at, O_RDONLY | type_flag);
  if (!source) {
    if (source.error().kind() == ErrorKind::PermissionDenied) return skip();
    return from_failed(std::move(source).error());
  }
  if (S_ISDIR(info.st_mode)) {
    Result<Opened> entered = opened(std::move(source));
    if (!entered) return from_failed(std::move(entered).error());
    // Checked before the copy began; met here only when the tree moved since.
    if (entered->id == destination) return from_failed(destination_inside_source());
    Result<std::vector<std::string>> names = list_names(entered->fd.get());
    if (!names) return from_failed(std::move(names).error());
    if (::mkdirat(to, at, 0700) != 0) return to_failed(Error::last_os_error());
    Result<Opened> made = opened(open_at(to, at, O_RDONLY | O_DIRECTORY));
    if (!made) return to_failed(std::move(made).error());
    return Entered{std::move(*entered), std::move(*made), std::move(*names)};
  }
  if (::fstat(source->get(), &info) != 0) return from_failed(Error::last_os_error());
  if (!S_ISREG(info.st_mode)) {
    return from_failed(Error::custom(ErrorKind::InvalidInput, "changed while copied"));
  }
  const mode_t permissions = info.st_mode & 0777;
  Result<UniqueFd> copied = open_at(to, at, O_WRONLY | O_CREAT | O_EXCL, permissions);
  if (!copied) return to_failed(std::move(copied).error());
  // The creation mode passed through the umask; the copy keeps the file's bits.
  if (::fchmod(copied->get(), permissions) != 0) return to_failed(Error::last_os_error());
  if (Result<void> done = copy_content(source->get(), copied->get()); !done) {
    return from_failed(std::move(done).error());
  }
  if (Result<void> closed = copied->close(); !closed) return to_failed(std::move(closed).error());
  return std::nullopt;
}

// Copies depth first, the way down held in explicit chains on both sides
// rather than on the call stack: a tool may leave a tree of any depth.
Result<TreeCopy> copy_contents(Entered root, const std::string& from, const std::string& to) {
  const FileId destination = root.copy.id;
  DirectoryChain sources;
  DirectoryChain copies;
  std::vector<Listing> levels;
  PathTrail trail;
  const CopyPlace place{from, to, trail};
  TreeCopy copy;
  auto enter = [&](Entered entered) {
    sources.enter(std::move(entered.source.fd), entered.source.id);
    copies.enter(std::move(entered.copy.fd), entered.copy.id);
    levels.push_back({std::move(entered.names)});
  };
  enter(std::move(root));
  while (!levels.empty()) {
    Listing& listing = levels.back();
    if (listing.done()) {
      levels.pop_back();
      if (!levels.empty()) trail.leave();
      if (Result<void> left = sources.leave(); !left) {
        return std::unexpected(Error::with_path(from, std::move(left).error()));
      }
      if (Result<void> left = copies.leave(); !left) {
        return std::unexpected(Error::with_path(to, std::move(left).error()));
      }
      continue;
    }
    const std::string& name = listing.names[listing.next++];
    INTAKE_ASSIGN_OR_RETURN(
        std::optional<Entered> entered,
        copy_entry(sources.deepest(), copies.deepest(), name, place, destination, copy));
    if (entered) {
      trail.enter(name);
      enter(std::move(*entered));
    }
  }
  return copy;
}

}  // namespace

// TMPDIR when set, else TEST_TMPDIR, else /tmp, taken as given: whether
// something can be created there shows when it is tried, with the path that
// was tried.
Result<std::string> temp_directory() {
  const char* variable = std::getenv("TMPDIR");
  if (!variable || !*variable) variable = std::getenv("TEST_TMPDIR");
  std::filesystem::path base = variable && *variable ? variable : "/tmp";
  if (base.is_relative()) {
    std::error_code code;
    base = std::filesystem::absolute(base, code);
    if (code) return std::unexpected(from_error_code(code));
  }
  std::string text = base.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Result<void> create_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(Error::last_os_error());
  return {};
}

namespace {

// Every file the suite opens is closed on exec: no tool inherits it.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<void> write_file(const std::string& path, std::string_view bytes) {
  UniqueFd file(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
  if (!file.valid()) return std::unexpected(Error::last_os_error());
  INTAKE_TRY(posix::write_all(file.get(), bytes));
  return file.close();
}

namespace filesystem_backend {

// Opened for writing in place only when the path names neither a regular file
// nor a directory; one replaced by a regular file since the status query is
// replaced whole, never overwritten in place.
Result<bool> write_in_place_when_device(const std::string& path, std::string_view bytes) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
    return false;
  }
  UniqueFd file(open_retrying(path.c_str(), O_WRONLY | O_NOCTTY));
  if (!file.valid()) return std::unexpected(Error::last_os_error());
  if (::fstat(file.get(), &info) != 0) return std::unexpected(Error::last_os_error());
  if (S_ISREG(info.st_mode)) return false;
  INTAKE_TRY(posix::write_all(file.get(), bytes));
  INTAKE_TRY(file.close());
  return true;
}

}  // namespace filesystem_backend

Result<bool> create_new_file(const std::string& path) {
  UniqueFd file(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (!file.valid()) {
    if (errno == EEXIST) return false;
    return std::unexpected(Error::last_os_error());
  }
  INTAKE_TRY(file.close());
  return true;
}

Result<void> touch_file(const std::string& path) {
  for (;;) {
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) return {};
    if (errno != ENOENT) return std::unexpected(Error::last_os_error());
    INTAKE_ASSIGN_OR_RETURN(const bool created, create_new_file(path));
    // Someone else made it in the meantime: give theirs the new time.
    if (created) return {};
  }
}

// "e" opens with close-on-exec, so no tool inherits the file.
Result<std::FILE*> open_for_writing(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return std::unexpected(last_runtime_error());
  return file;
}

Error last_runtime_error() { return Error::last_os_error(); }

Result<FileType> file_type(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(Error::last_os_error());
  if (S_ISREG(info.st_mode)) return FileType::Regular;
  if (S_ISDIR(info.st_mode)) return FileType::Directory;
  return FileType::Other;
}

Result<std::string> executable_path() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) {
    return std::unexpected(Error::from_kind(ErrorKind::Other));
  }
  path.resize(std::char_traits<char>::length(path.c_str()));
  std::error_code code;
  std::filesystem::path resolved = std::filesystem::canonical(path, code);
  if (code) return std::unexpected(from_error_code(code));
  return resolved.string();
#else
  std::error_code code;
  std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return std::unexpected(from_error_code(code));
  return resolved.string();
#endif
}

Result<void> remove_tree(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(std::optional<Opened> root,
                          take_entry(AT_FDCWD, path.c_str(), std::nullopt));
  if (!root) return {};
  INTAKE_ASSIGN_OR_RETURN(const Mount mount, mount_of(root->fd.get()));
  Result<void> outcome = remove_contents(std::move(*root), mount);
  keep_first(outcome, unlink_at(AT_FDCWD, path.c_str(), AT_REMOVEDIR));
  return outcome;
}

Result<TreeCopy> copy_tree(const std::string& from, const std::string& to) {
  Result<Opened> source = opened(open_at(AT_FDCWD, from.c_str(), O_RDONLY | O_DIRECTORY));
  if (!source) return std::unexpected(Error::with_path(from, std::move(source).error()));
  Result<bool> inside = lies_within(parent_or_current(to), source->id);
  if (!inside) return std::unexpected(Error::with_path(to, std::move(inside).error()));
  if (*inside) return std::unexpected(Error::with_path(to, destination_inside_source()));
  Result<std::vector<std::string>> names = list_names(source->fd.get());
  if (!names) return std::unexpected(Error::with_path(from, std::move(names).error()));
  if (::mkdir(to.c_str(), 0700) != 0) {
    return std::unexpected(Error::with_path(to, Error::last_os_error()));
  }
  Result<Opened> made = opened(open_at(AT_FDCWD, to.c_str(), O_RDONLY | O_DIRECTORY));
  if (!made) return std::unexpected(Error::with_path(to, std::move(made).error()));
  return copy_contents({std::move(*source), std::move(*made), std::move(*names)}, from, to);
}

Result<void> make_executable(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(Error::last_os_error());
  const mode_t readable = info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Each read bit sits two places above the execute bit of the same class.
  if (::chmod(path.c_str(), (info.st_mode & 07777) | (readable >> 2)) != 0) {
    return std::unexpected(Error::last_os_error());
  }
  return {};
}

Result<std::string> absolute_path(const std::string& path) {
  std::error_code code;
  std::filesystem::path absolute = std::filesystem::absolute(path, code);
  if (code) return std::unexpected(from_error_code(code));
  return absolute.string();
}

Result<std::optional<FileType>> entry_type_in(const std::string& path, const std::string& name) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  UniqueFd directory(fd);
  if (!directory.valid()) {
    if (errno == ELOOP) return std::unexpected(Error::os(ENOTDIR));
    return std::unexpected(Error::last_os_error());
  }
  struct stat info;
  if (::fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(Error::last_os_error());
  }
  if (S_ISREG(info.st_mode)) return FileType::Regular;
  if (S_ISDIR(info.st_mode)) return FileType::Directory;
  return FileType::Other;
}

Result<bool> same_file(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
    return std::unexpected(Error::last_os_error());
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Result<void> rename_without_replacing(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return std::unexpected(Error::last_os_error());
    // The file system cannot refuse to replace: rename() still refuses a file
    // and a directory that holds anything.
#endif
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(Error::last_os_error());
  return {};
}

}  // namespace platform
