// Not for users: included by the runner's public templates; its contents may change.
// What spawn_thread does on the thread it starts: the thread's data, its
// name, the abnormal-end report and the thread's exit work.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "runner/check.hpp"

namespace runner {

// The runner's data about one thread: its name and its exit work. A thread
// started by spawn_thread holds it on its own stack for its whole life, in
// the thread's platform::ThreadSlot. Other threads (the main thread) get one
// on first use that is never freed.
class ThreadData {
 public:
  ThreadData();
  ~ThreadData();
  ThreadData(const ThreadData&) = delete;
  ThreadData& operator=(const ThreadData&) = delete;

  std::string name;
  std::vector<std::function<void()>> exit_work;

 private:
  ThreadData* previous_;
};

void set_current_thread_name(std::string name);

// Writes the abnormal-end report for a failure on the calling thread, to its
// capture buffer when one is installed, else to standard error. Taken by
// value: a moved-in message (a tool's whole output, say) is not copied.
void report_abnormal_end(CheckFailure failure);
// The same for an exception that is not a CheckFailure.
void report_abnormal_end(std::exception_ptr error);

// Runs and clears the calling thread's exit work (at_check_thread_exit); a
// failure propagates.
void run_thread_exit_work();

}  // namespace runner
