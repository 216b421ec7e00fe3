#include "suite/tool_launcher.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure_artefacts.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "runner/check.hpp"
#include "runner/thread.hpp"
#include "runner/tool_limits.hpp"

namespace suite {
namespace {

bool interrupted(const platform::Error& error) {
  return error.kind() == platform::ErrorKind::Interrupted;
}

using Clock = std::chrono::steady_clock;

// What a run's helper threads (the feeder and the collectors) tell the
// check's thread, which waits for them: that one has ended, and that a
// capture passed the output limit.
class RunProgress {
 public:
  void helper_ended() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++ended_;
    }
    changed_.notify_all();
  }

  void output_passed_limit(ToolEnding ending) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ending_ == ToolEnding::Exited) ending_ = ending;
    }
    changed_.notify_all();
  }

  // Once `helpers` have ended, Exited; as soon as a capture passed the
  // output limit, its ending; AfterTimeLimit when the deadline comes first.
  ToolEnding wait(std::size_t helpers, std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto settled = [&] { return ended_ == helpers || ending_ != ToolEnding::Exited; };
    if (!deadline) {
      changed_.wait(lock, settled);
    } else if (!changed_.wait_until(lock, *deadline, settled)) {
      return ToolEnding::AfterTimeLimit;
    }
    return ending_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t ended_ = 0;
  ToolEnding ending_ = ToolEnding::Exited;
};

// Tells the run's progress that a helper has ended, however it ends.
class HelperEnd {
 public:
  explicit HelperEnd(std::shared_ptr<RunProgress> progress) : progress_(std::move(progress)) {}
  HelperEnd(HelperEnd&&) = default;
  HelperEnd(const HelperEnd&) = delete;
  HelperEnd& operator=(const HelperEnd&) = delete;
  ~HelperEnd() {
    if (progress_) progress_->helper_ended();
  }

 private:
  std::shared_ptr<RunProgress> progress_;
};

// Writes every byte, then closes the end so the tool sees end of file. A
// tool that stops reading early only ends the feeding.
void feed(platform::PipeEnd& end, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = end.write(bytes);
    if (!written.has_value() && interrupted(written.error())) continue;
    if (!written.has_value() || written.value() == 0) break;
    bytes.remove_prefix(written.value());
  }
  (void)end.close();
}

// Captured bytes are read into one buffer that becomes the capture. An output
// that outgrows kPieceSize is probably large: where untouched memory is free,
// that buffer is then given room for kLargeCapture at once, so the bytes are
// neither copied nor faulted in a second time. Past that room, or where room
// is charged when it is allocated, the rest goes into pieces of kPieceSize,
// joined once at the end: growing one buffer would copy the output at every
// step.
constexpr std::size_t kPieceSize = 8 * 1024 * 1024;
constexpr std::size_t kLargeCapture = std::size_t{1} << 30;
// The pipe of a large output is widened to this: fewer, longer reads, and
// fewer waits for the tool.
constexpr std::size_t kLargePipe = 1024 * 1024;
// Room left after the output, so that a failure message and the abnormal-end
// report's heading are put in front of a large output in place.
constexpr std::size_t kRoomForMessage = 64 * 1024;

// Gives `bytes` room for a large output where untouched memory costs
// nothing; false where it would be charged, or the system refuses it.
bool make_large_room(std::string& bytes) {
  if (!platform::untouched_memory_is_free()) return false;
  try {
    bytes.reserve(kLargeCapture + kRoomForMessage);
  } catch (const std::bad_alloc&) {
    return false;
  }
  platform::prefer_large_pages(bytes.data(), bytes.capacity());
  return true;
}

std::string joined(std::string first, std::vector<std::string>& pieces) {
  std::size_t size = first.size();
  for (const std::string& piece : pieces) size += piece.size();
  std::string bytes;
  bytes.reserve(size + kRoomForMessage);
  platform::prefer_large_pages(bytes.data(), bytes.capacity());
  // Each part is freed once copied, so the output is held about once.
  bytes.append(std::exchange(first, std::string()));
  for (std::string& piece : pieces) bytes.append(std::exchange(piece, std::string()));
  return bytes;
}

// What one stream may hold, and what passing it means.
struct OutputLimit {
  std::size_t bytes;
  ToolEnding ending;
};

// Reads until every holder of the write end has closed it, or until the
// pipes are released, or the output passes its limit: then the bytes up to
// the limit are kept and the progress is told.
platform::Result<std::string> collect(platform::PipeEnd& end, OutputLimit limit,
                                      RunProgress& progress) {
  std::string bytes;
  std::size_t total = 0;
  std::vector<std::string> pieces;
  std::size_t room = kPieceSize;  // what `bytes`, then the newest piece, may hold
  const auto filling = [&]() -> std::string& { return pieces.empty() ? bytes : pieces.back(); };
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto got = end.read(buffer);
    if (!got.has_value()) {
      if (interrupted(got.error())) continue;
      return std::unexpected(std::move(got).error());
    }
    if (got.value() == 0) break;
    const std::size_t kept = std::min(got.value(), limit.bytes - total);
    if (filling().size() + kept > room) {
      const bool just_became_large = pieces.empty() && room == kPieceSize;
      if (just_became_large) end.prefer_capacity(kLargePipe);
      if (just_became_large && make_large_room(bytes)) {
        room = kLargeCapture;
      } else {
        pieces.emplace_back().reserve(kPieceSize);
        platform::prefer_large_pages(pieces.back().data(), kPieceSize);
        room = kPieceSize;
      }
    }
    filling().append(buffer.data(), kept);
    total += kept;
    if (kept < got.value()) {
      progress.output_passed_limit(limit.ending);
      break;
    }
  }
  if (pieces.empty()) return bytes;
  return joined(std::move(bytes), pieces);
}

template <class F>
auto start_thread(F body) {
  auto handle = runner::spawn_thread(std::move(body));
  if (!handle.has_value()) runner::fail("failed to spawn thread: " + handle.error().debug());
  return std::move(handle).value();
}

std::string capture_of(runner::JoinHandle<platform::Result<std::string>>& collector) {
  platform::Result<std::string> bytes = runner::expect_ok(collector.join());
  return bytes.has_value() ? std::move(bytes).value() : std::string();
}

std::size_t output_limit_bytes(std::uint64_t mebibytes) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::size_t>::max() >> 20;
  return mebibytes > kLargest ? std::numeric_limits<std::size_t>::max()
                              : static_cast<std::size_t>(mebibytes << 20);
}

// Until the run is settled, every way out of it (a helper thread that would
// not start, a failed wait, a check failure) ends the tool's tree, frees the
// helpers already started from its pipes and reaps the tool, so that no tool
// outlives the error it caused.
class UnsettledRun {
 public:
  explicit UnsettledRun(platform::LaunchedChild& child) : child_(&child) {}
  UnsettledRun(const UnsettledRun&) = delete;
  UnsettledRun& operator=(const UnsettledRun&) = delete;
  ~UnsettledRun() {
    if (child_ == nullptr) return;
    child_->process.end_tree();
    child_->pipes.release();
    (void)child_->process.wait();
  }
  void settled() { child_ = nullptr; }

 private:
  platform::LaunchedChild* child_;
};

// The run ends when the tool has exited and its three pipes have closed.
// When it has not by the deadline, or an output passes its limit, the
// tool's tree is ended and its pipes released, so that the helpers end
// with what they have.
platform::Result<ToolOutcome> launch_and_collect(const ToolCommand& command,
                                                 const runner::ToolLimits& limits) {
  INTAKE_ASSIGN_OR_RETURN(auto launched,
                          platform::launch({command.program(), command.args(), command.env()}));
  platform::LaunchedChild child = std::move(launched);
  UnsettledRun unsettled(child);
  std::optional<Clock::time_point> deadline;
  if (limits.time) deadline = limits.time->deadline_for(Clock::now());
  const std::size_t output_limit = output_limit_bytes(limits.output_mib);
  auto progress = std::make_shared<RunProgress>();

  using Feeder = runner::JoinHandle<void>;
  std::optional<Feeder> feeder;
  if (const auto& bytes = command.stdin_bytes()) {
    feeder.emplace(start_thread([end = std::move(child.stdin_end), bytes = *bytes,
                                 ended = HelperEnd(progress)]() mutable { feed(end, bytes); }));
  }
  const auto collector = [&](platform::PipeEnd& end, ToolEnding past_limit) {
    return start_thread(
        [end = std::move(end), limit = OutputLimit{output_limit, past_limit}, progress,
         ended = HelperEnd(progress)]() mutable { return collect(end, limit, *progress); });
  };
  auto stdout_collector = collector(child.stdout_end, ToolEnding::AfterStdoutLimit);
  auto stderr_collector = collector(child.stderr_end, ToolEnding::AfterStderrLimit);
  if (!feeder) (void)child.stdin_end.close();

  ToolEnding ending = progress->wait(feeder ? 3 : 2, deadline);
  std::optional<std::uint32_t> exit_status;
  if (ending == ToolEnding::Exited) {
    if (deadline) {
      INTAKE_ASSIGN_OR_RETURN(exit_status, child.process.wait_until(*deadline));
      if (!exit_status) ending = ToolEnding::AfterTimeLimit;
    } else {
      INTAKE_ASSIGN_OR_RETURN(exit_status, child.process.wait());
    }
  }
  if (ending != ToolEnding::Exited) {
    child.process.end_tree();
    child.pipes.release();
  }
  if (feeder) runner::expect_ok(feeder->join());
  if (!exit_status) {
    INTAKE_ASSIGN_OR_RETURN(exit_status, child.process.wait());
  }
  unsettled.settled();

  ToolOutcome outcome;
  outcome.exit_status = *exit_status;
  outcome.stdout_bytes = capture_of(stdout_collector);
  outcome.stderr_bytes = capture_of(stderr_collector);
  outcome.ending = ending;
  return outcome;
}

// The failure of a run the suite ended at a limit.
std::string ending_message(std::string_view tool_name, ToolOutcome outcome,
                           const runner::ToolLimits& limits) {
  if (outcome.ending == ToolEnding::AfterTimeLimit) {
    return std::string(tool_name) + " did not finish within " + limits.time->seconds +
           " s; stdout=" + platform::decode_lossy(std::move(outcome.stdout_bytes)) +
           " stderr=" + platform::decode_lossy(std::move(outcome.stderr_bytes));
  }
  return std::string(tool_name) + " wrote more than " + std::to_string(limits.output_mib) +
         " MiB to " + (outcome.ending == ToolEnding::AfterStdoutLimit ? "stdout" : "stderr");
}

}  // namespace

platform::Result<ToolOutcome> run_tool(const ToolCommand& command) {
  return run_tool(command, runner::current_tool_limits());
}

platform::Result<ToolOutcome> run_tool(const ToolCommand& command,
                                       const runner::ToolLimits& limits) {
  const auto start = Clock::now();
  platform::Result<ToolOutcome> result = launch_and_collect(command, limits);
  record_tool_run(command, result, Clock::now() - start);
  return result;
}

ToolOutcome run_tool_or_fail(const ToolCommand& command, std::string_view tool_name,
                             std::source_location where) {
  const runner::ToolLimits limits = runner::current_tool_limits();
  auto outcome = run_tool(command, limits);
  if (!outcome.has_value()) {
    runner::fail("spawn " + std::string(tool_name) + ": " + outcome.error().debug(), where);
  }
  if (outcome->ending != ToolEnding::Exited) {
    runner::fail(ending_message(tool_name, std::move(outcome).value(), limits), where);
  }
  return std::move(outcome).value();
}

}  // namespace suite
