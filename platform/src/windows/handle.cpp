/*
 * Feeds bytes to WriteFile piece by piece, dropping what each call took, until none remain or a
 * call fails.
 */
#include "handle.hpp"

namespace platform::windows {

Result<void> write_all(HANDLE handle, std::string_view bytes) {
  constexpr std::size_t kMostPerCall = 0x10000000;
  while (!bytes.empty()) {
    const DWORD chunk =
        static_cast<DWORD>(bytes.size() < kMostPerCall ? bytes.size() : kMostPerCall);
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(Error::last_os_error());
    }
    // A successful call that takes nothing would otherwise loop forever.
    if (written == 0) return std::unexpected(Error::from_kind(ErrorKind::WriteZero));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace platform::windows
