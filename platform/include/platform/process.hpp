// Child processes with all three standard streams on new anonymous pipes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/command_line.hpp"
#include "platform/error.hpp"

namespace platform {

// Frees a run's pipe ends from whatever holds their other ends: once
// released, a read of one of them ends as at end of file, and a write as
// with no reader, whoever still holds the other end. It is what ends the
// run's waits on its pipes when its tool was ended but a process that left
// the tool's process group keeps them open (POSIX). On Windows every process
// that can hold them is in the tool's job, whose end closes them, so there
// it changes nothing. Any thread may release; the run's ends share it.
class PipeRelease {
 public:
  struct State;  // each backend's own

  PipeRelease() = default;  // one that is never released
  explicit PipeRelease(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  void release() const;
  const State* state() const { return state_.get(); }

 private:
  std::shared_ptr<const State> state_;
};

// The suite's end of one pipe, owned alone; closed on destruction at the
// latest. Errors are values; an interrupted call gives kind Interrupted.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(std::intptr_t handle, PipeRelease release = {})
      : handle_(handle), release_(std::move(release)) {}
  PipeEnd(PipeEnd&& other) noexcept
      : handle_(std::exchange(other.handle_, kClosed)), release_(std::move(other.release_)) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(release_, other.release_);
    return *this;
  }
  ~PipeEnd() { (void)close(); }

  bool is_open() const { return handle_ != kClosed; }
  // Bytes read into `buffer`; 0 at end of file.
  Result<std::size_t> read(std::span<char> buffer);
  // Bytes accepted, at most bytes.size(). A reader that is gone gives an
  // error of kind BrokenPipe (never a signal).
  Result<std::size_t> write(std::string_view bytes);
  Result<void> close();
  // Asks that the pipe hold up to `bytes` before its writer waits, so a
  // large output moves in fewer, longer reads. Best effort: where a pipe's
  // size is fixed when it is made (Windows), or the system refuses, nothing
  // changes.
  void prefer_capacity(std::size_t bytes);

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // file descriptor, or Windows HANDLE
  PipeRelease release_;
};

// How long a tool whose tree is ended has to end by itself (POSIX, after
// SIGTERM) before it and its group are killed.
inline constexpr std::chrono::milliseconds kEndGrace{1000};

// A started child, until it has been waited for. Dropping it does not end
// the child. Until it is dropped, an early end (platform/early_end.hpp) ends
// the child and what it started: its process group on POSIX, where each
// launch starts the child as the leader of a group of its own, or its job
// object on Windows.
class ProcessHandle {
 public:
  ProcessHandle(std::intptr_t process, std::intptr_t thread, std::intptr_t job,
                std::uint64_t tracking)
      : process_(process), thread_(thread), job_(job), tracking_(tracking) {}
  ProcessHandle(ProcessHandle&& other) noexcept
      : process_(std::exchange(other.process_, kNone)),
        thread_(std::exchange(other.thread_, kNone)),
        job_(std::exchange(other.job_, kNone)),
        tracking_(std::exchange(other.tracking_, 0)),
        exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}
  ProcessHandle& operator=(ProcessHandle&& other) noexcept {
    std::swap(process_, other.process_);
    std::swap(thread_, other.thread_);
    std::swap(job_, other.job_);
    std::swap(tracking_, other.tracking_);
    std::swap(exit_code_, other.exit_code_);
    return *this;
  }
  ~ProcessHandle();

  // Waits without a time limit; the exit code. On POSIX a child ended by
  // signal N gives 128 + N. Waiting again gives the same code and touches
  // no process.
  Result<std::uint32_t> wait();
  // Waits until the child has ended or `deadline` has passed; the exit code
  // as wait() gives it, or nullopt at the deadline (the child not reaped).
  Result<std::optional<std::uint32_t>> wait_until(std::chrono::steady_clock::time_point deadline);

  // Ends the child and what it started, as far as its group (POSIX) or job
  // (Windows) holds them: on POSIX SIGTERM to the group, up to kEndGrace for
  // the child to end, then SIGKILL to the group; on Windows the job is
  // terminated (the child alone where it has no job). wait() then reaps it.
  // After the child was reaped nothing is done: its group id may be another's.
  void end_tree();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t process_;                   // pid, or process HANDLE
  std::intptr_t thread_;                    // main thread HANDLE (Windows only)
  std::intptr_t job_;                       // job HANDLE (Windows only, when one was made)
  std::uint64_t tracking_;                  // the early end's entry for the child, or 0
  std::optional<std::uint32_t> exit_code_;  // once waited for
};

struct LaunchRequest {
  std::string_view program;
  std::span<const std::string> args;
  std::span<const EnvOverride> env;  // on top of the suite's own environment
};

struct LaunchedChild {
  ProcessHandle process;
  PipeEnd stdin_end;  // the suite writes, the child reads
  PipeEnd stdout_end;
  PipeEnd stderr_end;
  PipeRelease pipes;  // shared by the three ends
};

// Starts the program with new pipes for its standard streams. The suite's
// own streams, environment and working directory are left as they are.
// Refused with kind Interrupted during an early end.
Result<LaunchedChild> launch(const LaunchRequest& request);

}  // namespace platform
