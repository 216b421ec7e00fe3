// The runner's thread facility: threads that inherit the starting thread's
// capture buffer, and whose abrupt end is reported and observed at join.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/error.hpp"
#include "platform/thread.hpp"
#include "runner/check.hpp"
#include "runner/internal/capture.hpp"
#include "runner/internal/thread.hpp"

namespace runner {

// A thread that ended abruptly; its debug form is fixed.
struct ThreadPanic {
  std::string debug() const { return "Any { .. }"; }
};

template <class T>
class JoinHandle {
 public:
  struct State {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  };

  // A thread not joined is detached when the handle goes.
  JoinHandle(platform::OsThread thread, std::shared_ptr<State> state)
      : thread_(std::move(thread)), state_(std::move(state)) {}

  // Waits for the thread; its value, or ThreadPanic when it ended abruptly.
  auto join() {
    thread_.join();
    using Value = std::conditional_t<std::is_void_v<T>, void, T>;
    using R = platform::Result<Value, ThreadPanic>;
    if (!state_->value) return R(std::unexpected(ThreadPanic{}));
    if constexpr (std::is_void_v<T>) {
      return R();
    } else {
      return R(std::move(*state_->value));
    }
  }

 private:
  platform::OsThread thread_;
  std::shared_ptr<State> state_;
};

// The stack of every thread the runner starts (checks, and the launcher's
// feeder and collectors): several times the deepest measured (see the notes
// in docs/benchmarks.md), for deeper checks and sanitizer builds, and below
// it a guard page stops an overflow. Fixed rather than the platform's default (on
// Linux the stack limit, often 8 MiB): on POSIX the platform keeps the stacks
// of joined threads for the next ones (see platform::OsThread), and a stack
// that size leaves the pages a thread touched little to hold. On Windows this
// is the committed part; the reserve stays the executable's (2 MiB or more).
inline constexpr std::size_t kThreadStackSize = 512 * 1024;

// Starts `body` on a new thread that shares the calling thread's capture
// buffer. A thread that cannot be started gives the system error.
template <class F>
platform::Result<JoinHandle<std::invoke_result_t<F>>> spawn_thread(F body, std::string name = {}) {
  using T = std::invoke_result_t<F>;
  auto state = std::make_shared<typename JoinHandle<T>::State>();
  auto run = [state, capture = current_capture(), body = std::move(body),
              name = std::move(name)]() mutable {
    ThreadData data;
    CaptureScope scope(capture);
    if (!name.empty()) set_current_thread_name(std::move(name));
    try {
      if constexpr (std::is_void_v<T>) {
        body();
        run_thread_exit_work();
        state->value = true;
      } else {
        auto value = body();
        run_thread_exit_work();
        state->value = std::move(value);
      }
    } catch (CheckFailure& failure) {
      report_abnormal_end(std::move(failure));
    } catch (...) {
      report_abnormal_end(std::current_exception());
    }
  };
  using Run = decltype(run);
  auto owned = std::make_unique<Run>(std::move(run));
  const auto entry = [](void* run) {
    const std::unique_ptr<Run> owned_run(static_cast<Run*>(run));
    (*owned_run)();
  };
  auto started = platform::OsThread::start(kThreadStackSize, entry, owned.get());
  if (!started) return std::unexpected(std::move(started).error());
  owned.release();
  return JoinHandle<T>(std::move(started).value(), std::move(state));
}

}  // namespace runner
