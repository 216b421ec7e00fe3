#include "platform/thread.hpp"

#include <windows.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/utf8.hpp"
#include "thread_stack.hpp"
#include "windows/system_symbol.hpp"
#include "windows/wide.hpp"

namespace platform {

// The thread library allocates every stack here; a stack of its own would
// need a thread start that takes one, which Windows does not offer.
Result<ThreadStack> take_stack(std::size_t) { return ThreadStack{}; }

void give_back_stack(ThreadStack) {}

// The thread library reports errno-style codes, not Windows error codes: read
// as a system error of this platform, a code would name another error.
Error thread_library_error(int code) {
  const auto kind = [code] {
    switch (code) {
      case EAGAIN:
        return ErrorKind::WouldBlock;
      case ENOMEM:
        return ErrorKind::OutOfMemory;
      case EINVAL:
        return ErrorKind::InvalidInput;
      case EPERM:
      case EACCES:
        return ErrorKind::PermissionDenied;
      default:
        return ErrorKind::Other;
    }
  }();
  return Error::with_message(kind, std::generic_category().message(code));
}

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

void set_os_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; older systems (and
  // some Wine versions) lack it, so it is looked up rather than linked.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto set_description =
      windows::system_symbol<SetThreadDescriptionFn>(L"kernel32.dll", "SetThreadDescription");
  if (set_description == nullptr) return;
  const std::u16string wide =
      utf8_to_utf16(decode_lossy(std::string(name))).value_or(std::u16string());
  set_description(GetCurrentThread(), windows::as_wide(wide.c_str()));
}

std::uint64_t processor_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

}  // namespace platform
