// Starting this program again on Windows, for fixtures that stand in for a
// tool which leaves a process of its own behind.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace intake_test {

// Starts this program again with `arguments` after its quoted name. It
// inherits every inheritable handle and is handed the three standard handles,
// or, `detached`, none of them and no console; the new process's id, or 0
// when it cannot start.
inline DWORD start_this_program_again(const std::wstring& arguments, bool detached = false) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\"" + arguments;
  auto standard = [detached](DWORD which) {
    return detached ? INVALID_HANDLE_VALUE : GetStdHandle(which);
  };
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = standard(STD_INPUT_HANDLE);
  startup.hStdOutput = standard(STD_OUTPUT_HANDLE);
  startup.hStdError = standard(STD_ERROR_HANDLE);
  PROCESS_INFORMATION created = {};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, detached ? DETACHED_PROCESS : 0,
                      nullptr, nullptr, &startup, &created)) {
    return 0;
  }
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  return created.dwProcessId;
}

}  // namespace intake_test
#endif
