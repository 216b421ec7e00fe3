#include "platform/filesystem.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "filesystem_backend.hpp"
#include "posix/descriptor.hpp"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace platform {

namespace {

using posix::UniqueFd;

Error from_error_code(const std::error_code& code) { return Error::os(code.value()); }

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

Result<void> touch_file(const std::string& path) {
  for (;;) {
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) return {};
    if (errno != ENOENT) return std::unexpected(Error::last_os_error());
    INTAKE_ASSIGN_OR_RETURN(const std::optional<FileIdentity> created, create_new_file(path));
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

Result<bool> open_to_every_user(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(Error::last_os_error());
  return (info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0;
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
    if (errno != ENOENT) return std::unexpected(Error::last_os_error());
    // An entry gone from a directory that has since left the path (moved
    // aside and being emptied by another process) says nothing of what
    // stands at the path now.
    struct stat opened;
    struct stat there;
    if (::fstat(directory.get(), &opened) != 0) return std::unexpected(Error::last_os_error());
    if (::lstat(path.c_str(), &there) != 0 || there.st_dev != opened.st_dev ||
        there.st_ino != opened.st_ino) {
      return std::unexpected(Error::os(ENOENT));
    }
    return std::nullopt;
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
