/*
 * Fills the caller's buffer with random bytes through a system function looked up at run time.
 */
#include "platform/random.hpp"

#include <windows.h>

#include "windows/system_symbol.hpp"

namespace platform {

Result<void> fill_os_random(std::span<std::byte> buffer) {
  using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);
  // Systems before Windows 10 (and older Wine) lack this export.
  static const auto process_prng =
      windows::system_symbol<ProcessPrngFunction>(L"bcryptprimitives.dll", "ProcessPrng");
  // The static keeps the first call's lookup, null included, so a missing export stays Unsupported
  // until the process ends.
  if (process_prng == nullptr) {
    return std::unexpected(
        Error::with_message(ErrorKind::Unsupported, "ProcessPrng is not available"));
  }
  if (!process_prng(reinterpret_cast<PBYTE>(buffer.data()), buffer.size())) {
    return std::unexpected(Error::from_kind(ErrorKind::Other));
  }
  return {};
}

}  // namespace platform
