#include "platform/directory.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/filesystem.hpp"
#include "posix/descriptor.hpp"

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

std::unexpected<Error> failed_at(std::string path) {
  return std::unexpected(Error::with_path(std::move(path), Error::last_os_error()));
}

}  // namespace

Result<Directory> Directory::open(const std::string& path) {
  const int fd = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return failed_at(path);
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

std::string Directory::path_of(std::string_view name) const { return join_path(path_, name); }

Result<Directory> Directory::make_directory(const std::string& name) const {
  const int at = static_cast<int>(handle_);
  if (::mkdirat(at, name.c_str(), 0700) != 0) return failed_at(path_of(name));
  return open_directory(name);
}

Result<Directory> Directory::open_directory(const std::string& name) const {
  const int fd =
      open_retrying(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) errno = ENOTDIR;
    return failed_at(path_of(name));
  }
  return Directory(fd, path_of(name));
}

namespace {

// Fills the new file; its mode gains execute permission where it has read
// permission when asked.
Result<void> fill(int file, std::string_view bytes, NewFile kind) {
  INTAKE_TRY(posix::write_all(file, bytes));
  if (kind != NewFile::Executable) return {};
  struct stat info;
  if (::fstat(file, &info) != 0) return std::unexpected(Error::last_os_error());
  const mode_t readable = info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Each read bit sits two places above the execute bit of the same class.
  if (::fchmod(file, (info.st_mode & 07777) | (readable >> 2)) != 0) {
    return std::unexpected(Error::last_os_error());
  }
  return {};
}

// Removes the file this call created, unless the name leads to something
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

Result<void> Directory::write_new_file(const std::string& name, std::string_view bytes,
                                       NewFile kind) const {
  const int at = static_cast<int>(handle_);
  // O_EXCL fails on any entry at the name and never follows a link there.
  UniqueFd file(open_retrying(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (!file.valid()) return failed_at(path_of(name));
  Result<void> written = fill(file.get(), bytes, kind);
  if (!written) remove_own(at, name.c_str(), file.get());
  if (written) written = file.close();
  if (!written) return std::unexpected(Error::with_path(path_of(name), std::move(written).error()));
  return {};
}

Result<void> Directory::rename(const std::string& from, const Directory& target,
                               const std::string& to, bool replace) const {
  const int from_at = static_cast<int>(handle_);
  const int to_at = static_cast<int>(target.handle_);
  if (!replace) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(from_at, from.c_str(), to_at, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return failed_at(target.path_of(to));
      // The file system cannot refuse to replace: renameat() still refuses
      // a file, and a directory that holds anything.
#endif
    struct stat info;
    if (::fstatat(to_at, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return failed_at(target.path_of(to));
    }
  }
  if (::renameat(from_at, from.c_str(), to_at, to.c_str()) != 0)
    return failed_at(target.path_of(to));
  return {};
}

Result<void> Directory::remove_file(const std::string& name) const {
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), 0) != 0) return failed_at(path_of(name));
  return {};
}

}  // namespace platform
