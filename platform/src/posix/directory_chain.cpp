/*
 * Keeps a stack of entered directories in which only the deepest levels hold open descriptors.
 * Entering may close one higher up; leaving reopens the parent if needed and compares its device
 * and inode with those stored on entry.
 */
#include "directory_chain.hpp"

#include <fcntl.h>

#include <cerrno>

namespace platform::posix {

FileId file_id(const struct stat& info) { return {info.st_dev, info.st_ino}; }

Result<FileId> file_id_of(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::unexpected(Error::last_os_error());
  return file_id(info);
}

void DirectoryChain::enter(UniqueFd directory, FileId id) {
  levels_.push_back({std::move(directory), id});
  // One level drops out per entry: the 33rd closes index 0, the 34th index 1.
  if (levels_.size() > kOpenLevels) levels_[levels_.size() - 1 - kOpenLevels].fd.reset();
}

Result<void> DirectoryChain::leave() {
  // Kept until the end, because its descriptor is what ".." is opened from.
  Level left = std::move(levels_.back());
  levels_.pop_back();
  if (levels_.empty() || levels_.back().fd.valid()) return {};
  int fd;
  do {
    fd = ::openat(left.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::last_os_error());
  UniqueFd parent(fd);
  INTAKE_ASSIGN_OR_RETURN(const FileId id, file_id_of(parent.get()));
  if (id != levels_.back().id) {
    return std::unexpected(
        Error::custom(ErrorKind::InvalidInput, "a directory moved while its tree was walked"));
  }
  levels_.back().fd = std::move(parent);
  return {};
}

}  // namespace platform::posix
