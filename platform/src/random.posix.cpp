/*
 * Fills the caller's buffer with random bytes from the operating system.
 */
#include "platform/random.hpp"

#include <cerrno>

#ifdef __APPLE__
#include <stdlib.h>
#else
#include <sys/random.h>
#endif

namespace platform {

Result<void> fill_os_random(std::span<std::byte> buffer) {
#ifdef __APPLE__
  arc4random_buf(buffer.data(), buffer.size());
  return {};
#else
  while (!buffer.empty()) {
    ssize_t got = ::getrandom(buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::last_os_error());
    }
    // getrandom may deliver fewer bytes than asked: of 300 wanted, 256 delivered leave 44 for the
    // next round.
    buffer = buffer.subspan(static_cast<std::size_t>(got));
  }
  return {};
#endif
}

}  // namespace platform
