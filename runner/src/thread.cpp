#include "runner/thread.hpp"

#include <cstdlib>
#include <utility>
#include <vector>

#include "abnormal_end.hpp"
#include "platform/console.hpp"
#include "platform/thread.hpp"
#include "platform/thread_slot.hpp"

namespace runner {

namespace {

using ThreadDataSlot = platform::ThreadSlot<ThreadData>;

ThreadData& current_thread_data() {
  if (ThreadDataSlot::get() == nullptr) new ThreadData();
  return *ThreadDataSlot::get();
}

platform::ErrorKind kind_of_thread_start_error(const std::error_code& code) {
  const std::error_condition condition = code.default_error_condition();
  if (condition == std::errc::resource_unavailable_try_again)
    return platform::ErrorKind::WouldBlock;
  if (condition == std::errc::not_enough_memory) return platform::ErrorKind::OutOfMemory;
  if (condition == std::errc::invalid_argument) return platform::ErrorKind::InvalidInput;
  if (condition == std::errc::operation_not_permitted ||
      condition == std::errc::permission_denied) {
    return platform::ErrorKind::PermissionDenied;
  }
  return platform::ErrorKind::Other;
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

platform::Error thread_start_error(const std::system_error& error) {
#ifdef _WIN32
  // The thread library reports errno-style codes here, not Windows error
  // codes, so the code cannot be read as a system error of this platform.
  return platform::Error::with_message(kind_of_thread_start_error(error.code()),
                                       error.code().message());
#else
  if (error.code().category() == std::generic_category() ||
      error.code().category() == std::system_category()) {
    return platform::Error::os(error.code().value());
  }
  return platform::Error::with_message(kind_of_thread_start_error(error.code()),
                                       error.code().message());
#endif
}

void at_check_thread_exit(std::function<void()> work) {
  current_thread_data().exit_work.push_back(std::move(work));
}

void run_thread_exit_work() {
  std::vector<std::function<void()>> work = std::move(current_thread_data().exit_work);
  current_thread_data().exit_work.clear();
  for (auto it = work.rbegin(); it != work.rend(); ++it) (*it)();
}

}  // namespace runner
