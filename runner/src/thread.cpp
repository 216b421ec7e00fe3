#include "thread.hpp"

#include <cstdlib>
#include <utility>
#include <vector>

#include "abnormal_end.hpp"
#include "platform/console.hpp"
#include "platform/thread.hpp"
#include "platform/thread_slot.hpp"
#include "runner/internal/capture.hpp"
#include "runner/internal/thread.hpp"

namespace runner {

namespace {

using ThreadDataSlot = platform::ThreadSlot<ThreadData>;

ThreadData& current_thread_data() {
  // The constructor installs the object in the slot, so the pointer from new is not needed here.
  if (ThreadDataSlot::get() == nullptr) new ThreadData();
  return *ThreadDataSlot::get();
}

}  // namespace

ThreadData::ThreadData() : previous_(ThreadDataSlot::install(this)) {}

ThreadData::~ThreadData() { ThreadDataSlot::uninstall(this, previous_); }

std::string current_thread_name() {
  const ThreadData& data = current_thread_data();
  return data.name.empty() ? "<unnamed>" : data.name;
}

void set_current_thread_name(std::string name) {
  platform::set_os_thread_name(name);
  current_thread_data().name = std::move(name);
}

void report_abnormal_end(CheckFailure failure) {
  write_abnormal_end_report(current_thread_name(), platform::current_thread_id(), failure.location,
                            std::move(failure.message));
}

void report_abnormal_end(std::exception_ptr error) {
  try {
    // The pointer must not be null; end_process_abnormally checks that before calling.
    std::rethrow_exception(error);
  } catch (const CheckFailure& failure) {
    report_abnormal_end(failure);
  } catch (const std::exception& other) {
    report_abnormal_end(CheckFailure{other.what(), FailureLocation{"<unknown>", 0, 0}});
  } catch (...) {
    report_abnormal_end(
        CheckFailure{"exception of unknown type", FailureLocation{"<unknown>", 0, 0}});
  }
}

void end_process_abnormally() {
  // Written out before the abort, which would otherwise lose the buffered output.
  if (std::shared_ptr<CaptureBuffer> capture = current_capture()) {
    (void)platform::write_stdout(capture->contents());
  }
  CaptureScope to_standard_error(nullptr);
  if (std::exception_ptr error = std::current_exception()) {
    report_abnormal_end(error);
  } else {
    report_abnormal_end(
        CheckFailure{"terminated without an active exception", FailureLocation{"<unknown>", 0, 0}});
  }
  std::abort();
}

void at_check_thread_exit(std::function<void()> work) {
  current_thread_data().exit_work.push_back(std::move(work));
}

void run_thread_exit_work() {
  // Taken out of the shared list first, so work that registers more work cannot disturb this loop;
  // such additions wait for another call.
  std::vector<std::function<void()>> work = std::move(current_thread_data().exit_work);
  current_thread_data().exit_work.clear();
  // Last registered runs first: A, B, C run as C, B, A.
  for (auto it = work.rbegin(); it != work.rend(); ++it) (*it)();
}

}  // namespace runner
