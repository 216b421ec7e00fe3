// The console of this process, for tests that look at what it shows: the
// characters and attributes of the cells on the cursor's line. Windows only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace runner::testing {

// Why a console test skips where there is no console.
inline constexpr const char* kNoConsole =
    "no console here (Wine gives one only to a program started on a terminal; "
    "check_console_on_terminal.py runs these tests in a pseudo-terminal)";

// Points standard output at the console (the one the process has, or a new
// one) for the lifetime of the object, and puts its start attributes back at
// the end.
class ConsoleScreen {
 public:
  ConsoleScreen() {
    AllocConsole();
    handle_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    if (!GetConsoleScreenBufferInfo(handle_, &start_)) return;
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, handle_);
    usable_ = true;
  }
  ~ConsoleScreen() {
    if (usable_) {
      SetConsoleTextAttribute(handle_, start_.wAttributes);
      SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    }
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  bool usable() const { return usable_; }
  WORD start_attributes() const { return start_.wAttributes; }

  // The first `count` cells of the cursor's line.
  std::wstring characters(std::size_t count) const {
    std::wstring shown(count, L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(handle_, shown.data(), static_cast<DWORD>(count), line_start(),
                                &read);
    shown.resize(read);
    return shown;
  }
  std::vector<WORD> attributes(std::size_t count) const {
    std::vector<WORD> cells(count);
    DWORD read = 0;
    ReadConsoleOutputAttribute(handle_, cells.data(), static_cast<DWORD>(count), line_start(),
                               &read);
    cells.resize(read);
    return cells;
  }

 private:
  COORD line_start() const {
    CONSOLE_SCREEN_BUFFER_INFO now{};
    GetConsoleScreenBufferInfo(handle_, &now);
    return COORD{0, now.dwCursorPosition.Y};
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE saved_ = nullptr;
  CONSOLE_SCREEN_BUFFER_INFO start_{};
  bool usable_ = false;
};

}  // namespace runner::testing
