#include <windows.h>

#include <cstring>

#include "early_end_backend.hpp"

namespace platform::early_end_backend {
namespace {

// Another event while the first one's early end is under way: the process
// ends now, with the status the system gives such an end, saying what that
// early end had yet to remove.
void end_at_once(const char* left) {
  DWORD written = 0;
  (void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), left, static_cast<DWORD>(std::strlen(left)),
                  &written, nullptr);
  (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// The system calls this on a thread of its own for each console event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (const char* left = interrupted_again_line()) end_at_once(left);
      end_by_interruption(static_cast<int>(event));
      break;
    default:
      break;
  }
  // Not handled: the next handler, in the end the system's own, ends the
  // process as the event would have without this one.
  return FALSE;
}

}  // namespace

// Where Ctrl+C is ignored (a process started in a new process group), the
// system does not call the handler for it, as without the watch.
void start_watching() { (void)SetConsoleCtrlHandler(on_console_event, TRUE); }

void stop_watching() { (void)SetConsoleCtrlHandler(on_console_event, FALSE); }

void finish_interruption(int) {}

}  // namespace platform::early_end_backend
