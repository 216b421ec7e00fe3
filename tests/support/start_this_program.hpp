// Starting this program again on Windows, for fixtures that stand in for a
// tool which leaves a process of its own behind.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace intake_test {

// Starts this program again with `arguments` after its quoted name, handing
// it the three standard handles; the new process's id, or 0 when it cannot
// start.
inline DWORD start_this_program_again(const std::wstring& arguments) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\"" + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION created = {};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &created)) {
    return 0;
  }
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  return created.dwProcessId;
}

}  // namespace intake_test
#endif
