#include "platform/thread.hpp"

#include <windows.h>

#include <string>

#include "platform/utf8.hpp"

namespace platform {

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

void set_os_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; older systems (and
  // some Wine versions) lack it, so it is looked up rather than linked.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set_description == nullptr) return;
  const std::u16string wide = utf8_to_utf16(decode_lossy(name)).value_or(std::u16string());
  set_description(GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
}

std::uint64_t processor_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

}  // namespace platform
