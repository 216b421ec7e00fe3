#include "platform/filesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "posix/descriptor.hpp"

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

// Removes everything inside the open directory. The names are read first and
// each one is then removed relative to the directory's descriptor, so a
// renamed or replaced ancestor cannot redirect the walk.
Result<void> remove_contents(int directory) {
  UniqueFd listing_fd(::dup(directory));
  if (!listing_fd.valid()) return std::unexpected(Error::last_os_error());
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return std::unexpected(Error::last_os_error());
  // The directory stream owns the descriptor from here on.
  listing_fd.release();
  std::vector<std::string> names;
  Result<void> outcome;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) outcome = std::unexpected(Error::last_os_error());
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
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

Result<void> write_file(const std::string& path, std::string_view bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::last_os_error());
  UniqueFd file(fd);
  INTAKE_TRY(posix::write_all(file.get(), bytes));
  return file.close();
}

Result<void> write_file_whole(const std::string& path, std::string_view bytes) {
  const std::string partial = path + ".partial";
  INTAKE_TRY(write_file(partial, bytes));
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    Error error = Error::last_os_error();
    (void)::unlink(partial.c_str());
    return std::unexpected(error);
  }
  return {};
}

Result<std::FILE*> open_for_writing(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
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

}  // namespace platform
