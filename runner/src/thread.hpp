// The runner's side of its thread facility: the calling thread's name, the
// process's terminate handler, and work a check's thread does as it ends.
#pragma once

#include <functional>
#include <string>

namespace runner {

// The name the abnormal-end report shows for the calling thread
// ("<unnamed>" when none was given).
std::string current_thread_name();

// The process's terminate handler, for a failure that cannot be caught at a
// check's boundary: writes the output the thread captured so far to standard
// output, then the abnormal-end report to standard error, and aborts.
[[noreturn]] void end_process_abnormally();

// Work the calling thread does as it ends, after its own work is complete:
// on a check's worker thread, after the check's result has been handed to
// the runner. Runs in reverse order of registration. A failure there ends
// the thread abruptly, which the runner sees when it joins the thread; for a
// check that had passed, the check then fails with the note "panicked after
// reporting success".
void at_check_thread_exit(std::function<void()> work);

}  // namespace runner
