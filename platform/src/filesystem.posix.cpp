#include "platform/filesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "posix/descriptor.hpp"
#include "temporary_name.hpp"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace platform {

namespace {

using posix::UniqueFd;

Error from_error_code(const std::error_code& code) { return Error::os(code.value()); }

// Opens a directory for walking without following a link at its name.
int open_directory_at(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void keep_first(Result<void>& first, Result<void> next) {
  if (first.has_value() && !next.has_value()) first = std::move(next);
}

Result<void> remove_entry_at(int parent, const char* name);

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

// Removes everything inside the open directory. The names are read first and
// each one is then removed relative to the directory's descriptor, so a
// renamed or replaced ancestor cannot redirect the walk.
Result<void> remove_contents(int directory) {
  INTAKE_ASSIGN_OR_RETURN(auto names, list_names(directory));
  Result<void> outcome;
  for (const std::string& name : names)
    keep_first(outcome, remove_entry_at(directory, name.c_str()));
  return outcome;
}

Result<void> remove_entry_at(int parent, const char* name) {
  struct stat info;
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(Error::last_os_error());
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent, name, 0) != 0) return std::unexpected(Error::last_os_error());
    return {};
  }
  UniqueFd directory(open_directory_at(parent, name));
  if (!directory.valid()) {
    // Replaced by a link or a file since the status query: remove that entry.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(parent, name, 0) != 0) return std::unexpected(Error::last_os_error());
      return {};
    }
    return std::unexpected(Error::last_os_error());
  }
  // Entries of a read-only directory (a tool's cache, say) cannot be removed
  // until the owner may write to it again; the directory goes anyway.
  constexpr mode_t kOwnerWriteSearch = S_IWUSR | S_IXUSR;
  if ((info.st_mode & kOwnerWriteSearch) != kOwnerWriteSearch) {
    (void)::fchmod(directory.get(), (info.st_mode & 07777) | kOwnerWriteSearch);
  }
  Result<void> outcome = remove_contents(directory.get());
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0)
    keep_first(outcome, std::unexpected(Error::last_os_error()));
  return outcome;
}

Result<UniqueFd> open_at(int parent, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(parent, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::last_os_error());
  return UniqueFd(fd);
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

// One side of a copy: a directory open for the walk, and its path, which
// only names entries in errors.
struct Place {
  int directory;
  const std::string& path;
};

Result<void> copy_contents(Place from, Place to, const std::string& relative, TreeCopy& copy);

// Copies one listed entry. Both sides are reached through their parents'
// descriptors, so neither a long path nor a renamed ancestor can lead the
// copy elsewhere, and no link is followed.
Result<void> copy_entry(Place from, Place to, const std::string& relative, const std::string& name,
                        TreeCopy& copy) {
  const char* at = name.c_str();
  const std::string from_path = join_path(from.path, name);
  const std::string to_path = join_path(to.path, name);
  auto failed = [](const std::string& path, Error error) {
    return std::unexpected(Error::with_path(path, std::move(error)));
  };
  struct stat info;
  if (::fstatat(from.directory, at, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed(from_path, Error::last_os_error());
  }
  if (S_ISLNK(info.st_mode)) {
    Result<std::string> target = read_link_at(from.directory, at);
    if (!target) return failed(from_path, std::move(target).error());
    if (::symlinkat(target->c_str(), to.directory, at) != 0) {
      return failed(to_path, Error::last_os_error());
    }
    return {};
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    copy.skipped.push_back(relative);
    return {};
  }
  // Opened without waiting on a pipe that took the listed name since.
  const int type_flag = S_ISDIR(info.st_mode) ? O_DIRECTORY : O_NONBLOCK;
  Result<UniqueFd> source = open_at(from.directory, at, O_RDONLY | type_flag);
  if (!source) return failed(from_path, std::move(source).error());
  if (S_ISDIR(info.st_mode)) {
    if (::mkdirat(to.directory, at, 0700) != 0) return failed(to_path, Error::last_os_error());
    Result<UniqueFd> made = open_at(to.directory, at, O_RDONLY | O_DIRECTORY);
    if (!made) return failed(to_path, std::move(made).error());
    return copy_contents({source->get(), from_path}, {made->get(), to_path}, relative, copy);
  }
  if (::fstat(source->get(), &info) != 0) return failed(from_path, Error::last_os_error());
  if (!S_ISREG(info.st_mode)) {
    return failed(from_path, Error::custom(ErrorKind::InvalidInput, "changed while copied"));
  }
  const mode_t permissions = info.st_mode & 0777;
  Result<UniqueFd> copied = open_at(to.directory, at, O_WRONLY | O_CREAT | O_EXCL, permissions);
  if (!copied) return failed(to_path, std::move(copied).error());
  // The creation mode passed through the umask; the copy keeps the file's bits.
  if (::fchmod(copied->get(), permissions) != 0) return failed(to_path, Error::last_os_error());
  if (Result<void> done = copy_content(source->get(), copied->get()); !done) {
    return failed(from_path, std::move(done).error());
  }
  if (Result<void> closed = copied->close(); !closed) {
    return failed(to_path, std::move(closed).error());
  }
  return {};
}

Result<void> copy_contents(Place from, Place to, const std::string& relative, TreeCopy& copy) {
  Result<std::vector<std::string>> names = list_names(from.directory);
  if (!names) return std::unexpected(Error::with_path(from.path, std::move(names).error()));
  for (const std::string& name : *names) {
    INTAKE_TRY(
        copy_entry(from, to, relative.empty() ? name : join_path(relative, name), name, copy));
  }
  return {};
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

namespace {

// The path opened for writing in place when it names neither a regular file
// nor a directory (a device, a pipe); none when it names one of those or
// nothing, or cannot be looked at (writing beside it then tells why).
Result<std::optional<UniqueFd>> open_when_not_regular(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  UniqueFd file(open_retrying(path.c_str(), O_WRONLY | O_NOCTTY));
  if (!file.valid()) return std::unexpected(Error::last_os_error());
  // Replaced by a regular file since the status query: that one is replaced
  // whole, never overwritten in place.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(Error::last_os_error());
  if (S_ISREG(info.st_mode)) return std::nullopt;
  return std::optional<UniqueFd>(std::move(file));
}

// A new file beside `path`, under a fresh name, and that name.
Result<std::pair<UniqueFd, std::string>> create_temporary_beside(const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    std::string name = temporary_name_beside(path);
    // O_EXCL never follows a link at the name; the mode goes through the umask.
    UniqueFd file(open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (file.valid()) return std::pair{std::move(file), std::move(name)};
    if (errno != EEXIST || attempt == kTemporaryNameAttempts) {
      return std::unexpected(Error::last_os_error());
    }
  }
}

}  // namespace

Result<void> write_file_whole(const std::string& path, std::string_view bytes) {
  INTAKE_ASSIGN_OR_RETURN(std::optional<UniqueFd> in_place, open_when_not_regular(path));
  if (in_place) {
    INTAKE_TRY(posix::write_all(in_place->get(), bytes));
    return in_place->close();
  }
  INTAKE_ASSIGN_OR_RETURN(auto temporary, create_temporary_beside(path));
  auto& [file, name] = temporary;
  Result<void> written = posix::write_all(file.get(), bytes);
  if (written) written = file.close();
  if (written && std::rename(name.c_str(), path.c_str()) != 0) {
    written = std::unexpected(Error::last_os_error());
  }
  if (!written) (void)::unlink(name.c_str());
  return written;
}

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
  return remove_entry_at(AT_FDCWD, path.c_str());
}

Result<TreeCopy> copy_tree(const std::string& from, const std::string& to) {
  Result<UniqueFd> source = open_at(AT_FDCWD, from.c_str(), O_RDONLY | O_DIRECTORY);
  if (!source) return std::unexpected(Error::with_path(from, std::move(source).error()));
  if (::mkdir(to.c_str(), 0700) != 0) {
    return std::unexpected(Error::with_path(to, Error::last_os_error()));
  }
  Result<UniqueFd> made = open_at(AT_FDCWD, to.c_str(), O_RDONLY | O_DIRECTORY);
  if (!made) return std::unexpected(Error::with_path(to, std::move(made).error()));
  TreeCopy copy;
  INTAKE_TRY(copy_contents({source->get(), from}, {made->get(), to}, "", copy));
  return copy;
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
