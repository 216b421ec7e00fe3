#include "run.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check_end_actions.hpp"
#include "log_file.hpp"
#include "output_failure.hpp"
#include "platform/console.hpp"
#include "platform/early_end.hpp"
#include "protocol_files.hpp"
#include "runner/internal/capture.hpp"
#include "runner/thread.hpp"
#include "selection.hpp"
#include "settings.hpp"
#include "tool_limits_scope.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// What a worker needs to run its check, copied so that a worker still
// running after a fail-fast stop never reads the runner's state.
struct CheckSettings {
  bool capture = true;
  std::optional<TimeThresholds> time_limits;
  ToolLimits tool_limits;
};

struct CheckResult {
  std::size_t id = 0;
  CompletedCheck record;
};

// The queue through which finished checks reach the runner's thread. Shared
// with the workers, so it outlives a run that stopped early.
class ResultQueue {
 public:
  void push(CheckResult result) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(std::move(result));
    }
    arrived_.notify_one();
  }

  // The next result; with a deadline, none when the deadline passes first.
  std::optional<CheckResult> pop(std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return !results_.empty(); };
    if (deadline) {
      if (!arrived_.wait_until(lock, *deadline, ready)) return std::nullopt;
    } else {
      arrived_.wait(lock, ready);
    }
    CheckResult result = std::move(results_.front());
    results_.pop_front();
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<CheckResult> results_;
};

struct Ending {
  bool abrupt = false;
  std::string message;
};

Ending call_check(const CheckDescriptor& check) {
  try {
    check.run();
    return {};
  } catch (CheckFailure& failure) {
    // Kept only where it is judged: a message can carry a tool's whole output.
    Ending ending{true, check.expected_failure_text ? failure.message : std::string()};
    report_abnormal_end(std::move(failure));
    return ending;
  } catch (const std::exception& error) {
    report_abnormal_end(std::current_exception());
    return {true, error.what()};
  } catch (...) {
    report_abnormal_end(std::current_exception());
    return {true, {}};
  }
}

bool counts_as_failed(CheckOutcome outcome) {
  return outcome == CheckOutcome::Failed || outcome == CheckOutcome::FailedWithNote ||
         outcome == CheckOutcome::TimeLimitExceeded;
}

void settle_outcome(const CheckDescriptor& check, const CheckSettings& settings,
                    const Ending& ending, CompletedCheck& record) {
  if (check.should_fail) {
    if (!ending.abrupt) {
      record.outcome = CheckOutcome::FailedWithNote;
      record.note = "the check returned normally but was expected to fail";
    } else if (check.expected_failure_text &&
               ending.message.find(*check.expected_failure_text) == std::string::npos) {
      record.outcome = CheckOutcome::FailedWithNote;
      record.note = "the failure message does not contain the expected text: " +
                    std::string(*check.expected_failure_text);
    } else {
      record.outcome = CheckOutcome::Passed;
    }
    return;
  }
  if (ending.abrupt) {
    record.outcome = CheckOutcome::Failed;
    return;
  }
  const bool too_slow = settings.time_limits && settings.time_limits->treat_excess_as_failure &&
                        record.elapsed &&
                        *record.elapsed >= settings.time_limits->for_kind(check.kind).critical;
  record.outcome = too_slow ? CheckOutcome::TimeLimitExceeded : CheckOutcome::Passed;
}

// Runs one check on the calling thread with its own capture buffer (unless
// capture is off) and settles its outcome.
CompletedCheck run_one_check(const CheckDescriptor& check, const CheckSettings& settings) {
  CompletedCheck record;
  record.descriptor = &check;
  auto buffer = settings.capture ? std::make_shared<CaptureBuffer>() : nullptr;
  CheckEndActions end_actions;
  Ending ending;
  {
    CaptureScope scope(buffer);
    const ToolLimitsScope limits(settings.tool_limits);
    const Clock::time_point start = Clock::now();
    ending = call_check(check);
    if (settings.time_limits) record.elapsed = Clock::now() - start;
  }
  settle_outcome(check, settings, ending, record);
  // A check whose tool an early end ended has not failed by its own doing:
  // nothing of it is kept for the user.
  const bool failed = counts_as_failed(record.outcome) && !platform::ending_early();
  record.notices = end_actions.run({check.name, failed});
  if (buffer) record.captured_output = buffer->take();
  return record;
}

struct RunningCheck {
  std::size_t id = 0;
  const CheckDescriptor* descriptor = nullptr;
  std::optional<JoinHandle<void>> thread;  // none when run without a thread
  bool ended_abruptly = false;             // for a check run on the runner's thread
};

struct Deadline {
  std::size_t id = 0;
  Clock::time_point when;
};

using Reported = platform::Result<void, OutputFailure>;

Reported report_write(platform::Result<void> written) {
  if (!written) {
    return std::unexpected(
        OutputFailure{"writing the run report failed", std::move(written).error()});
  }
  return {};
}

// The system's description of a thread-start error.
std::string describe(const platform::Error& error) {
  if (error.raw_os_error() != 0) return platform::os_error_message(error.raw_os_error());
  return error.debug();
}

class Run {
 public:
  Run(const RunOptions& options, ReportForm& form, std::size_t workers,
      std::chrono::milliseconds running_long_after)
      : options_(options),
        form_(form),
        workers_(workers),
        running_long_after_(running_long_after),
        settings_{!options.no_capture, options.time_limits, options.tool_limits},
        queue_(std::make_shared<ResultQueue>()) {}

  RunState& state() { return state_; }

  // Runs the entries in order, up to the worker count at once. An output
  // failure stops the run and is returned.
  Reported schedule(const std::vector<SelectedEntry>& entries, bool run_as_checks) {
    std::size_t next = 0;
    while (next < entries.size() || !running_.empty()) {
      while (running_.size() < workers_ && next < entries.size()) {
        const SelectedEntry& entry = entries[next++];
        const bool ignored = entry.ignored || (run_as_checks && !options_.run_checks);
        INTAKE_TRY(start(*entry.descriptor, ignored));
      }
      INTAKE_ASSIGN_OR_RETURN(CheckResult result, next_result());
      CompletedCheck record = take(result);
      const CheckOutcome outcome = record.outcome;
      INTAKE_TRY(finish(std::move(record)));
      if (options_.fail_fast && counts_as_failed(outcome)) {
        stopped_ = true;
        return {};
      }
    }
    return {};
  }

  bool stopped() const { return stopped_; }

  // Ends the tools of the checks still running and removes their homes, then
  // waits for those checks to end, so that the process does not exit under
  // their threads; their results are not reported.
  void end_early() {
    platform::end_early();
    const Clock::time_point until = Clock::now() + kEndedChecksWait;
    while (!running_.empty()) {
      std::optional<CheckResult> result = queue_->pop(until);
      if (!result) return;
      (void)take(*result);
    }
  }

 private:
  // A check whose tools were ended ends at once; one still held by a process
  // that left its tool's group does not hold up the end of the run longer.
  static constexpr std::chrono::seconds kEndedChecksWait{10};

  Reported start(const CheckDescriptor& check, bool ignored) {
    const std::size_t id = next_id_++;
    if (!ignored && workers_ > 1) deadlines_.push_back({id, Clock::now() + running_long_after_});
    INTAKE_TRY(report_write(form_.check_handed_to_worker(check)));
    RunningCheck running{id, &check, std::nullopt, false};
    if (ignored) {
      CompletedCheck record;
      record.descriptor = &check;
      record.outcome = CheckOutcome::Ignored;
      queue_->push({id, std::move(record)});
    } else {
      auto queue = queue_;
      auto thread = spawn_thread(
          [queue, id, &check, settings = settings_] {
            queue->push({id, run_one_check(check, settings)});
          },
          std::string(check.name));
      if (thread) {
        running.thread.emplace(std::move(thread).value());
      } else if (thread.error().kind() == platform::ErrorKind::WouldBlock) {
        running.ended_abruptly = run_on_this_thread(id, check);
      } else {
        fail("failed to spawn thread to run test: " + describe(thread.error()));
      }
    }
    running_.push_back(std::move(running));
    return {};
  }

  // The fallback when the system refuses another thread: the check runs
  // here, then this thread's exit work, whose failure counts as the check's
  // thread ending abruptly.
  bool run_on_this_thread(std::size_t id, const CheckDescriptor& check) {
    queue_->push({id, run_one_check(check, settings_)});
    try {
      run_thread_exit_work();
      return false;
    } catch (CheckFailure& failure) {
      report_abnormal_end(std::move(failure));
    } catch (...) {
      report_abnormal_end(std::current_exception());
    }
    return true;
  }

  // Waits for the next result; in a parallel run no longer than the
  // earliest deadline, signalling each check that has passed its deadline
  // and is still running.
  platform::Result<CheckResult, OutputFailure> next_result() {
    while (true) {
      std::optional<Clock::time_point> earliest;
      if (!deadlines_.empty()) earliest = deadlines_.front().when;
      std::optional<CheckResult> result = queue_->pop(earliest);
      if (result) std::erase_if(deadlines_, [&](const Deadline& d) { return d.id == result->id; });
      const Clock::time_point now = Clock::now();
      while (!deadlines_.empty() && deadlines_.front().when <= now) {
        const std::size_t id = deadlines_.front().id;
        deadlines_.pop_front();
        if (const RunningCheck* running = find(id)) {
          INTAKE_TRY(report_write(form_.check_running_long(*running->descriptor)));
        }
      }
      if (result) return std::move(*result);
    }
  }

  const RunningCheck* find(std::size_t id) const {
    for (const RunningCheck& running : running_) {
      if (running.id == id) return &running;
    }
    return nullptr;
  }

  // Joins the finished check's thread and applies the rule for a thread
  // that ended abruptly after its check passed.
  CompletedCheck take(CheckResult& result) {
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const RunningCheck& r) { return r.id == result.id; });
    bool ended_abruptly = it->ended_abruptly;
    if (it->thread) ended_abruptly = !it->thread->join().has_value();
    running_.erase(it);
    CompletedCheck record = std::move(result.record);
    if (ended_abruptly && record.outcome == CheckOutcome::Passed) {
      record.outcome = CheckOutcome::FailedWithNote;
      record.note = std::string(kPanickedAfterSuccess);
    }
    return record;
  }

  // The form's output, then the counters. A write that fails stops the run,
  // but the check's notices are kept for standard error.
  Reported finish(CompletedCheck&& record) {
    Reported reported = report_write(form_.check_finished(record, state_));
    if (!reported) {
      keep_notices(state_, record);
      return reported;
    }
    record_result(state_, std::move(record));
    return {};
  }

  const RunOptions& options_;
  ReportForm& form_;
  std::size_t workers_;
  std::chrono::milliseconds running_long_after_;
  CheckSettings settings_;
  std::shared_ptr<ResultQueue> queue_;
  RunState state_;
  std::vector<RunningCheck> running_;
  std::deque<Deadline> deadlines_;
  std::size_t next_id_ = 0;
  bool stopped_ = false;
};

// The checks, then the benchmarks unless fail-fast stopped the run. When the
// runner's own thread ends abruptly (a worker thread that cannot be started),
// the tools and homes of the checks still running go before the report of it.
Reported run_parts(Run& run, const RunPlan& plan) {
  try {
    INTAKE_TRY(run.schedule(plan.parts.checks, true));
    if (!run.stopped()) INTAKE_TRY(run.schedule(plan.parts.benchmarks, false));
    return {};
  } catch (...) {
    run.end_early();
    throw;
  }
}

}  // namespace

int run_checks(const RunOptions& options, CheckTable table) {
  return run_checks_with(options, table, options.format->make, kRunningLongAfter);
}

int run_checks_with(const RunOptions& options, CheckTable table, const ReportFormFactory& make_form,
                    std::chrono::milliseconds running_long_after) {
  // The worker-count variable is read as the run starts; a malformed one ends
  // the runner's thread abruptly before anything is written.
  const auto default_workers = options.worker_count ? Setting<std::uint64_t>(*options.worker_count)
                                                    : environment_default_worker_count();
  if (!default_workers) {
    report_abnormal_end(default_workers.error());
    return kFailureStatus;
  }
  const std::uint64_t workers = std::max<std::uint64_t>(1, default_workers.value());
  ProtocolFiles protocol_files(options.bazel);
  const FormSettings settings = form_settings(options, workers > 1);
  std::unique_ptr<ReportForm> form = protocol_files.observe(make_form(settings), settings);
  if (options.log_path) {
    auto created = LogFile::create(*options.log_path);
    if (!created) {
      (void)platform::write_stderr(
          OutputFailure{"creating the log file failed", std::move(created).error()}.line());
      return kFailureStatus;
    }
    // A finished check's log line comes before the form reports it.
    form = also_report_to(log_file_form(std::move(created).value()), std::move(form));
  }

  // An interruption from here on ends the checks' tools and removes their
  // homes before the process ends by it.
  const platform::EarlyEndWatch watch;
  const Clock::time_point run_start = Clock::now();
  RunPlan plan = plan_run(options, table);
  Run run(options, *form, static_cast<std::size_t>(workers), running_long_after);
  RunState& state = run.state();
  state.selected_total = plan.parts.checks.size() + plan.parts.benchmarks.size();
  state.filtered_out = plan.filtered_out;

  // The checks' notices come after everything the run reported, however it ended.
  const auto write_notices = [&state] {
    const std::string text = notices_text(state);
    if (!text.empty()) (void)platform::write_stderr(text);
  };
  // Checks may still be running: their tools end and their homes go first.
  const auto stop = [&write_notices, &watch, &run](const OutputFailure& failure) {
    watch.wait_out_interruption();
    run.end_early();
    (void)platform::write_stderr(failure.line());
    write_notices();
    return kFailureStatus;
  };
  if (auto begun = protocol_files.begin(); !begun) {
    return stop(begun.error());
  }

  if (auto begun = report_write(form->run_begins(state.selected_total, plan.shuffle_seed));
      !begun) {
    return stop(begun.error());
  }
  if (auto ran = run_parts(run, plan); !ran) return stop(ran.error());
  // Checks whose tools an interruption ended are no results to report.
  watch.wait_out_interruption();
  state.run_elapsed = Clock::now() - run_start;
  if (auto ended = report_write(form->run_ends(state)); !ended) return stop(ended.error());
  if (auto closed = protocol_files.end(); !closed) {
    return stop(closed.error());
  }
  write_notices();
  return run_passed(state) && !state.notices_fail_run ? 0 : kFailureStatus;
}

}  // namespace runner
