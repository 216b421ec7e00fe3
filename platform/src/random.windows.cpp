#include "platform/random.hpp"

#include <windows.h>

namespace platform {

namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

// Looked up at run time: systems before Windows 10 (and older Wine) have no
// bcryptprimitives.dll export of this name, and a static import would keep
// the suite from starting there.
ProcessPrngFunction find_process_prng() {
  HMODULE module = ::LoadLibraryW(L"bcryptprimitives.dll");
  if (module == nullptr) return nullptr;
  return reinterpret_cast<ProcessPrngFunction>(
      reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

Result<void> fill_os_random(std::span<std::byte> buffer) {
  static const ProcessPrngFunction process_prng = find_process_prng();
  if (process_prng == nullptr) {
    return Error::with_message(ErrorKind::Unsupported, "ProcessPrng is not available");
  }
  if (!process_prng(reinterpret_cast<PBYTE>(buffer.data()), buffer.size())) {
    return Error::from_kind(ErrorKind::Other);
  }
  return Ok{};
}

}  // namespace platform
