/*
 * Closes descriptors and writes whole buffers, reporting failed system calls as errors.
 */
#include "descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform::posix {

void UniqueFd::reset() {
  if (valid()) ::close(release());
}

Result<void> UniqueFd::close() {
  // Ownership ends before the outcome is known, so the destructor cannot close a number that may
  // already be reused.
  if (::close(release()) != 0) return std::unexpected(Error::last_os_error());
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::last_os_error());
    }
    // No progress and no errno to report; going on could loop forever.
    if (written == 0) return std::unexpected(Error::from_kind(ErrorKind::WriteZero));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace platform::posix
