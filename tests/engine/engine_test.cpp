// The run engine driven in-process with a form that records the report
// moments it is given.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/src/thread_stack.hpp"
#include "runner/check_end.hpp"
#include "runner/internal/capture.hpp"
#include "runner/src/run.hpp"
#include "runner/src/thread.hpp"
#include "runner/thread.hpp"
#include "tests/support/silent_form.hpp"

namespace {

using namespace std::chrono_literals;
using runner::CheckOutcome;
using runner::CompletedCheck;
using runner::RunOptions;
using runner::RunState;

// Runs small tables of checks through runner::run_checks_with and compares what the engine hands
// to its report form. The helper run() supplies a RecordingForm, which turns each report moment
// into a short text such as "finished a passed" and stores it in a Recording owned by the test.
// Checks are plain functions without arguments, so they tell the tests what they did through
// counters and lists at namespace level; where several runs share one, it is reset before each
// run. Tests that compare a full sequence of events use one worker, since with two the order of
// results depends on timing.
std::string outcome_name(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::Passed:
      return "passed";
    case CheckOutcome::Failed:
      return "failed";
    case CheckOutcome::FailedWithNote:
      return "failed-with-note";
    case CheckOutcome::Ignored:
      return "ignored";
    case CheckOutcome::TimeLimitExceeded:
      return "time-limit";
  }
  return "?";
}

// Everything a run handed to its form.
struct Recording {
  std::vector<std::string> events;
  std::vector<CompletedCheck> finished;
  std::vector<RunState> states_before;  // as handed at each finished check
  // Set when the run ends, before the "ends" event is noted. It stays empty if the run stops
  // earlier, for example at a failed write.
  std::optional<RunState> final_state;
  std::optional<std::uint64_t> seed;
  // What the engine told the form's factory, before the form existed.
  bool several_workers = false;
  std::optional<std::string> fail_at;  // an event prefix whose write fails
  // Called at the start of check_finished, before anything is recorded, so a test can look at
  // shared state at the very moment a check is reported.
  std::function<void(const CompletedCheck&)> on_finished;
};

class RecordingForm final : public intake_test::RunOnlyForm {
 public:
  explicit RecordingForm(Recording& recording) : r_(recording) {}

  platform::Result<void> run_begins(std::uint64_t total,
                                    std::optional<std::uint64_t> seed) override {
    r_.seed = seed;
    return note("begins " + std::to_string(total));
  }
  platform::Result<void> check_handed_to_worker(const runner::CheckDescriptor& check) override {
    return note("handed " + std::string(check.name));
  }
  platform::Result<void> check_running_long(const runner::CheckDescriptor& check) override {
    return note("long " + std::string(check.name));
  }
  platform::Result<void> check_finished(const CompletedCheck& check,
                                        const RunState& state) override {
    if (r_.on_finished) r_.on_finished(check);
    r_.finished.push_back(check);
    r_.states_before.push_back(state);
    return note("finished " + std::string(check.descriptor->name) + " " +
                outcome_name(check.outcome));
  }
  platform::Result<void> run_ends(const RunState& state) override {
    r_.final_state = state;
    return note("ends");
  }

 private:
  platform::Result<void> note(std::string event) {
    // The event that fails is not recorded, so events then ends with the one before it.
    if (r_.fail_at && event.starts_with(*r_.fail_at)) {
      return std::unexpected(platform::Error::from_kind(platform::ErrorKind::BrokenPipe));
    }
    r_.events.push_back(std::move(event));
    return {};
  }
  Recording& r_;
};

int run(const RunOptions& options, runner::CheckTable table, Recording& recording,
        std::chrono::milliseconds running_long_after = runner::kRunningLongAfter) {
  return runner::run_checks_with(
      options, table,
      [&](const runner::FormSettings& settings) {
        recording.several_workers = settings.several_workers;
        return std::make_unique<RecordingForm>(recording);
      },
      running_long_after);
}

RunOptions with_workers(std::uint64_t workers) {
  RunOptions options;
  options.worker_count = workers;
  return options;
}

// The matches keep their order of arrival, so a test can compare the result as a sequence.
std::vector<std::string> events_starting(const Recording& r, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& e : r.events) {
    if (e.starts_with(prefix)) found.push_back(e);
  }
  return found;
}

constexpr std::string_view kPath = "tests/engine/engine_test.cpp";

// No kind is given, so these checks have the default one, which the tests with time limits judge
// by the integration limits.
runner::CheckDescriptor plain(std::string_view name, void (*run)()) {
  return runner::check(name, run, kPath, {1, 1});
}

void passes() {}
void fails() { runner::fail("it broke"); }
void sleeps_200ms() { std::this_thread::sleep_for(200ms); }

class EngineTest : public ::testing::Test {
 protected:
  // Has to come before a run, or text that a check writes to std::cout, std::cerr or std::clog
  // would not reach its captured output. It is called again for each test of the fixture, so it
  // has to bear repetition.
  void SetUp() override { runner::install_capturing_streams(); }
};

TEST_F(EngineTest, OneWorkerRunsInOrderWithoutRunningLongNotices) {
  const std::array table = {plain("a", sleeps_200ms), plain("b", sleeps_200ms), plain("c", passes)};
  Recording r;
  // A limit far below the checks' run time: the serial schedule has no deadlines.
  EXPECT_EQ(run(with_workers(1), table, r, 1ms), 0);
  EXPECT_FALSE(r.several_workers);
  // Handed and finished alternate strictly: with one worker the next check is not handed out until
  // the result before it has been reported.
  EXPECT_EQ(r.events, (std::vector<std::string>{"begins 3", "handed a", "finished a passed",
                                                "handed b", "finished b passed", "handed c",
                                                "finished c passed", "ends"}));
}

// Two workers, three checks: "late" starts only after the first result.
std::atomic<int> running_now{0};
// The highest number of checks seen running at the same time.
std::atomic<int> most_running{0};
std::atomic<bool> late_started{false};

void counted(std::chrono::milliseconds how_long) {
  const int now = ++running_now;
  int seen = most_running.load();
  // Raises the maximum without a lock. A failed exchange loads the current value into seen, so the
  // loop body stays empty, and the loop ends once the stored maximum is at least now. With now 2
  // and seen 1, the exchange stores 2.
  while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
  }
  std::this_thread::sleep_for(how_long);
  --running_now;
}
void quick() { counted(50ms); }
// Far longer than quick and late together, so it still holds its worker while the other one
// finishes quick and takes late.
void slow() { counted(1500ms); }
void late() {
  // Set before the sleep, so the flag shows that the check was started and not that it ended.
  late_started = true;
  counted(50ms);
}

TEST_F(EngineTest, TwoWorkersStartTheThirdCheckOnlyAfterTheFirstResult) {
  const std::array table = {plain("quick", quick), plain("slow", slow), plain("late", late)};
  Recording r;
  r.on_finished = [&](const CompletedCheck& check) {
    if (check.descriptor->name == "quick") {
      // Read while the result of quick is being reported. Had the third check been handed out as
      // soon as a worker was free, the flag could already be set.
      EXPECT_FALSE(late_started.load());
    }
  };
  EXPECT_EQ(run(with_workers(2), table, r), 0);
  EXPECT_TRUE(r.several_workers);
  // One beginning, three checks handed out, three results and one end.
  ASSERT_EQ(r.events.size(), 8u);
  EXPECT_EQ(r.events[1], "handed quick");
  EXPECT_EQ(r.events[2], "handed slow");
  EXPECT_EQ(r.events[3], "finished quick passed");
  EXPECT_EQ(r.events[4], "handed late");
  // Two shows that the workers really overlapped and that the third check did not run beside both
  // of the others.
  EXPECT_EQ(most_running.load(), 2);
}

// Five times the 500ms limit used below, so a notice that was repeated at each interval would show
// up more than once.
void runs_past_two_deadlines() { std::this_thread::sleep_for(2500ms); }

TEST_F(EngineTest, ALongCheckGetsExactlyOneRunningLongNoticeAndAQuickOneNone) {
  const std::array table = {plain("long_one", runs_past_two_deadlines), plain("quick_one", passes)};
  Recording r;
  EXPECT_EQ(run(with_workers(2), table, r, 500ms), 0);
  // The prefix picks out just the notices, since the other events of long_one begin with "handed"
  // or "finished". A list of one entry also shows that quick_one had none.
  EXPECT_EQ(events_starting(r, "long"), std::vector<std::string>{"long long_one"});
  // The notice comes while the check runs, before its result.
  const auto notice = std::find(r.events.begin(), r.events.end(), "long long_one");
  const auto result = std::find(r.events.begin(), r.events.end(), "finished long_one passed");
  EXPECT_LT(notice, result);
}

void writes_to_every_captured_facility() {
  std::cout << "cout " << 1 << "\n";
  std::cerr << "cerr\n";
  std::clog << "clog\n";
  runner::print_out("print_out\n");
  runner::print_err("print_err\n");
  auto helper = runner::spawn_thread([] { std::cout << "helper\n"; });
  // The inner expect_ok unwraps the started thread, the outer one the result of the join. Joining
  // before the return makes "helper" the last line and puts it in the output before the check
  // ends.
  runner::expect_ok(runner::expect_ok(std::move(helper)).join());
}

void fails_in_a_started_thread() {
  auto helper = runner::spawn_thread([] { runner::fail("helper broke"); });
  // The join returns the helper's failure as an error, and expect_ok turns that into a failure of
  // the check itself. Two reports are therefore captured, one from each thread.
  runner::expect_ok(runner::expect_ok(std::move(helper)).join());
}

TEST_F(EngineTest, CaptureCollectsTheCheckAndItsThreadsInOrder) {
  const std::array table = {plain("writer", writes_to_every_captured_facility),
                            plain("helper_fails", fails_in_a_started_thread)};
  Recording r;
  EXPECT_EQ(run(with_workers(2), table, r), 101);
  ASSERT_EQ(r.finished.size(), 2u);
  // With two workers either check may finish first, so they are told apart by name.
  for (const CompletedCheck& check : r.finished) {
    if (check.descriptor->name == "writer") {
      EXPECT_EQ(check.outcome, CheckOutcome::Passed);
      // Text for standard output and for standard error shares one buffer, in the order it was
      // written.
      EXPECT_EQ(check.captured_output, "cout 1\ncerr\nclog\nprint_out\nprint_err\nhelper\n");
    } else {
      EXPECT_EQ(check.outcome, CheckOutcome::Failed);
      // The started thread has no name; the check then fails on the join.
      EXPECT_NE(check.captured_output.find("\nthread '<unnamed>' ("), std::string::npos)
          << check.captured_output;
      EXPECT_NE(check.captured_output.find(":\nhelper broke\n"), std::string::npos);
      EXPECT_NE(check.captured_output.find("\nthread 'helper_fails' ("), std::string::npos);
      EXPECT_NE(check.captured_output.find(":\nunexpected error: Any { .. }\n"), std::string::npos);
    }
  }
}

TEST_F(EngineTest, WithCaptureOffEveryCapturedOutputIsEmpty) {
  const std::array table = {plain("writer", writes_to_every_captured_facility),
                            plain("fails", fails)};
  RunOptions options = with_workers(1);
  options.no_capture = true;
  Recording r;
  // With capture off the checks write to the real streams, so the test framework's own redirection
  // is needed to see their text.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(options, table, r), 101);
  // Both texts are fetched before the first ASSERT, which could otherwise leave the test while the
  // streams are still redirected.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.finished.size(), 2u);
  for (const CompletedCheck& check : r.finished) EXPECT_EQ(check.captured_output, "");
  ASSERT_EQ(r.final_state->failed_list.size(), 1u);
  EXPECT_EQ(r.final_state->failed_list[0].output, "");
#ifndef _WIN32
  // The standard handles are redirected here only where the test framework
  // can swap the descriptors the runner writes to.
  EXPECT_NE(out.find("cout 1\n"), std::string::npos);
  EXPECT_NE(err.find("print_err\n"), std::string::npos);
  EXPECT_NE(err.find("\nthread 'fails' ("), std::string::npos);
#endif
}

// Checks whose thread fails in its exit work, after the result was handed on.
void fails_after_reporting_success() {
  std::cout << "before\n";
  runner::at_check_thread_exit([] { runner::fail("exit work broke"); });
}
void fails_and_then_its_exit_work_fails() {
  std::cout << "before\n";
  // Registered before the failure, because nothing after runner::fail runs. The exit work then
  // fails in a check that has already failed.
  runner::at_check_thread_exit([] { runner::fail("exit work broke"); });
  runner::fail("it broke");
}

// Only a check that had passed gets the note; one that failed already stays
// a plain failure with its own report.
TEST_F(EngineTest, AThreadEndingAbruptlyAfterAPassIsAFailureWithANote) {
  struct Case {
    runner::CheckDescriptor check;
    CheckOutcome outcome;
    // Empty if the check must end as a plain failure.
    std::optional<std::string> note;
    // In the first case the note follows directly on "before", so the report of the exit work is
    // not part of the output. In the second the check's own report follows.
    std::string output_start;
  };
  const std::array cases = {
      Case{plain("late_failure", fails_after_reporting_success), CheckOutcome::FailedWithNote,
           std::string(runner::kPanickedAfterSuccess),
           "before\nnote: panicked after reporting success"},
      Case{plain("failed_before", fails_and_then_its_exit_work_fails), CheckOutcome::Failed,
           std::nullopt, "before\n\nthread 'failed_before' ("},
  };
  for (const Case& c : cases) {
    const std::array table = {c.check};
    // One worker and two take different schedules through the engine, and both have to give the
    // same outcome.
    for (std::uint64_t workers : {1u, 2u}) {
      Recording r;
      EXPECT_EQ(run(with_workers(workers), table, r), 101);
      ASSERT_EQ(r.finished.size(), 1u);
      // Compared by name so that a mismatch prints words and not the number of an enumerator.
      EXPECT_EQ(outcome_name(r.finished[0].outcome), outcome_name(c.outcome)) << c.check.name;
      EXPECT_EQ(r.finished[0].note, c.note) << c.check.name;
      ASSERT_EQ(r.final_state->failed_list.size(), 1u);
      const std::string& output = r.final_state->failed_list[0].output;
      EXPECT_TRUE(output.starts_with(c.output_start)) << output;
      // The text of the note must be in the output exactly when the case expects a note.
      EXPECT_EQ(output.find(runner::kPanickedAfterSuccess) != std::string::npos, c.note.has_value())
          << output;
      EXPECT_EQ(r.final_state->failed, 1u);
    }
  }
}

// What the exit work of a check's thread saw, in the order it ran.
std::mutex exit_work_mutex;
// Filled by the threads of the checks, so additions are made under exit_work_mutex.
std::vector<std::string> exit_work_done;

void leaves_two_pieces_of_exit_work() {
  for (const char* order : {"registered first", "registered second"}) {
    // The pointer is captured by value and refers to a string literal, so it is still valid when
    // the work runs after this function has returned.
    runner::at_check_thread_exit([order] {
      std::lock_guard<std::mutex> hold(exit_work_mutex);
      exit_work_done.push_back(order);
    });
  }
}

TEST_F(EngineTest, ThreadExitWorkRunsLatestFirst) {
  const std::array table = {plain("leaves_exit_work", leaves_two_pieces_of_exit_work)};
  for (std::uint64_t workers : {1u, 2u}) {
    // Both passes of the loop use the same list; without this the second would also find the
    // entries of the first.
    exit_work_done.clear();
    Recording r;
    EXPECT_EQ(run(with_workers(workers), table, r), 0);
    EXPECT_EQ(exit_work_done, (std::vector<std::string>{"registered second", "registered first"}))
        << workers;
  }
}

// A failure report too long for the composition buffer is appended to what
// the check printed before it, as a short one is.
void prints_then_fails_briefly() {
  std::cout << "printed first\n";
  runner::fail("short report");
}
void prints_then_fails_at_length() {
  std::cout << "printed first\n";
  runner::fail(std::string(600, 'x'));
}

TEST_F(EngineTest, CapturedOutputKeepsWhatWasPrintedBeforeTheFailureReport) {
  struct Case {
    runner::CheckDescriptor check;
    std::string message;
  };
  const std::array cases = {
      Case{plain("fails_briefly", prints_then_fails_briefly), "short report"},
      Case{plain("fails_at_length", prints_then_fails_at_length), std::string(600, 'x')},
  };
  for (const Case& c : cases) {
    const std::array table = {c.check};
    Recording r;
    EXPECT_EQ(run(with_workers(1), table, r), 101);
    ASSERT_EQ(r.finished.size(), 1u);
    const std::string& output = r.finished[0].captured_output;
    // After the printed line comes the empty line that opens a report, then the heading up to the
    // thread identifier, which varies and is left out.
    const std::string heading = "printed first\n\nthread '" + std::string(c.check.name) + "' (";
    EXPECT_TRUE(output.starts_with(heading)) << output;
    // The search begins behind the heading, so the message has to follow it and cannot be matched
    // in front of it.
    EXPECT_NE(output.find(":\n" + c.message + "\n", heading.size()), std::string::npos) << output;
  }
}

// Holds "bad body" as a part of a longer message, since the expected text need not be the whole of
// it.
void fails_with_expected_text() { runner::fail("the tool refused: bad body"); }

TEST_F(EngineTest, ShouldFailChecksPassOnlyByEndingAbruptlyWithTheExpectedText) {
  const std::array table = {
      runner::should_fail(plain("ends_abruptly", fails)),
      runner::should_fail(plain("ends_with_text", fails_with_expected_text), "bad body"),
      runner::should_fail(plain("ends_with_other_text", fails), "bad body"),
      runner::should_fail(plain("returns", passes)),
  };
  Recording r;
  EXPECT_EQ(run(with_workers(1), table, r), 101);
  // Without an expected text any abrupt end passes. "it broke" does not contain "bad body", so the
  // third check fails with a note, and so does the last one because it simply returned.
  EXPECT_EQ(
      events_starting(r, "finished"),
      (std::vector<std::string>{"finished ends_abruptly passed", "finished ends_with_text passed",
                                "finished ends_with_other_text failed-with-note",
                                "finished returns failed-with-note"}));
  EXPECT_EQ(r.final_state->passed, 2u);
  EXPECT_EQ(r.final_state->failed, 2u);
}

std::atomic<int> calls{0};
void counts_calls() { ++calls; }

TEST_F(EngineTest, IgnoredChecksAndBenchmarkOnlyModeRunNothing) {
  const std::array table = {plain("a", counts_calls), runner::ignore(plain("b", counts_calls)),
                            plain("c", counts_calls)};
  struct Case {
    // The test sets run_benchmarks to the opposite, so false means a run for benchmarks only.
    bool run_checks;
    std::vector<std::string> finished;
    std::uint64_t ignored;
  };
  const std::array cases = {
      Case{true, {"finished a passed", "finished b ignored", "finished c passed"}, 1},
      Case{false, {"finished a ignored", "finished b ignored", "finished c ignored"}, 3},
  };
  for (const Case& c : cases) {
    calls = 0;
    RunOptions options = with_workers(2);
    options.run_checks = c.run_checks;
    options.run_benchmarks = !c.run_checks;
    // Switches timing on, so that the missing time of an ignored check below means something.
    options.time_limits = runner::TimeThresholds{};
    Recording r;
    EXPECT_EQ(run(options, table, r), 0);
    std::vector<std::string> finished = events_starting(r, "finished");
    // Two workers can finish in any order; sorting makes the comparison independent of it.
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(r.final_state->ignored, c.ignored);
    // The checks that were not ignored each ran once: 3 - 1 = 2 calls in the first case and 3 - 3
    // = 0 in the second.
    EXPECT_EQ(calls.load(), static_cast<int>(3 - c.ignored));
    for (const CompletedCheck& check : r.finished) {
      // Ignored checks are never timed, even with timing on.
      EXPECT_EQ(check.elapsed.has_value(), check.outcome != CheckOutcome::Ignored);
    }
  }
}

TEST_F(EngineTest, ZeroSelectedChecksBeginAndEndAtOnce) {
  const std::array table = {plain("a", counts_calls)};
  RunOptions options = with_workers(4);
  options.name_filters = {"nothing matches"};
  Recording r;
  calls = 0;
  EXPECT_EQ(run(options, table, r), 0);
  // An empty selection is still a complete run with a beginning and an end, and it passes.
  EXPECT_EQ(r.events, (std::vector<std::string>{"begins 0", "ends"}));
  EXPECT_EQ(r.final_state->filtered_out, 1u);
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(EngineTest, FailFastWithOneWorkerStopsAfterTheFirstFailure) {
  const std::array table = {plain("a", fails), plain("b", counts_calls), plain("c", counts_calls)};
  RunOptions options = with_workers(1);
  options.fail_fast = true;
  Recording r;
  calls = 0;
  EXPECT_EQ(run(options, table, r), 101);
  // The beginning still announces all three selected checks, although the last two are not even
  // handed out after the failure.
  EXPECT_EQ(r.events,
            (std::vector<std::string>{"begins 3", "handed a", "finished a failed", "ends"}));
  EXPECT_EQ(r.final_state->failed, 1u);
  EXPECT_EQ(r.final_state->passed, 0u);
  EXPECT_EQ(calls.load(), 0);
}

// Held until the test lets it go, to show the run does not wait for it.
std::mutex gate_mutex;
std::condition_variable gate_opened;
// Read and written under gate_mutex.
bool gate_open = false;
void waits_for_gate() {
  std::unique_lock<std::mutex> lock(gate_mutex);
  // The limit of 30s lets the thread end even if the gate is not opened. It is longer than the 20s
  // the test allows, so a run that waited for this check would be noticed.
  gate_opened.wait_for(lock, 30s, [] { return gate_open; });
}

TEST_F(EngineTest, FailFastDoesNotWaitForChecksStillRunning) {
  // Static: the held check still reads its descriptor after the test returns.
  static const std::array table = {plain("held", waits_for_gate), plain("fails", fails)};
  RunOptions options = with_workers(2);
  options.fail_fast = true;
  Recording r;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(options, table, r), 101);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // The held check was handed out but has no result, and the run ends without reporting one for
  // it.
  EXPECT_EQ(events_starting(r, "finished"), std::vector<std::string>{"finished fails failed"});
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    // Changed under the lock so that the waiting thread cannot miss it between testing the flag
    // and going to sleep. It comes after the assertions because the check must be held for the
    // whole run.
    gate_open = true;
  }
  gate_opened.notify_all();
}

void sleeps_600ms() { std::this_thread::sleep_for(600ms); }

TEST_F(EngineTest, EnsureTimeFailsAChecksThatReachesTheCriticalTime) {
  runner::TimeThresholds limits;
  // The 600ms of the slow checks lie above both integration values and below both unit values, so
  // the kind of a check alone decides whether it is too slow.
  limits.integration = {100ms, 300ms};
  limits.unit = {1000ms, 60000ms};
  struct Case {
    bool ensure;
    std::string expected;
  };
  for (const Case& c :
       {Case{true, "finished slow time-limit"}, Case{false, "finished slow passed"}}) {
    const std::array table = {
        runner::check("slow", sleeps_600ms, kPath, {1, 1}),
        runner::check("slow_unit", sleeps_600ms, kPath, {1, 1}, runner::CheckKind::Unit),
        runner::check("fast", passes, kPath, {1, 1})};
    RunOptions options = with_workers(1);
    limits.treat_excess_as_failure = c.ensure;
    options.time_limits = limits;
    Recording r;
    // Without the switch the same excess leaves the check passed and the exit status 0.
    EXPECT_EQ(run(options, table, r), c.ensure ? 101 : 0);
    EXPECT_EQ(events_starting(r, "finished"),
              (std::vector<std::string>{c.expected, "finished slow_unit passed",
                                        "finished fast passed"}));
    ASSERT_TRUE(r.finished[0].elapsed.has_value());
    // The time is recorded in both cases, whether or not it counts against the check.
    EXPECT_GE(*r.finished[0].elapsed, 600ms);
    EXPECT_EQ(r.final_state->time_limit_list.size(), c.ensure ? 1u : 0u);
  }
}

// What the check-end actions saw, in the order they ran.
std::mutex settled_mutex;
std::vector<std::string> settled;

// Registers two actions: the second one registered runs first; the first
// one asks for a line, the second, for a failed check, counts towards a
// tally.
void leaves_end_actions() {
  for (const char* order : {"registered first", "registered second"}) {
    runner::at_check_end([order = std::string(order)](const runner::SettledCheck& check) {
      std::lock_guard<std::mutex> hold(settled_mutex);
      settled.push_back(std::string(check.name) + (check.failed ? " failed, " : " passed, ") +
                        order);
      if (order == "registered first") {
        return runner::CheckEndNotice{"notice from " + std::string(check.name), ""};
      }
      return runner::CheckEndNotice{"", check.failed ? "{n} failed check{s} kept" : ""};
    });
  }
}
void passes_with_end_actions() { leaves_end_actions(); }
void fails_with_end_actions() {
  leaves_end_actions();
  runner::fail("it broke");
}
void slow_with_end_actions() {
  leaves_end_actions();
  sleeps_600ms();
}

TEST_F(EngineTest, CheckEndActionsSeeTheSettledOutcomeBeforeTheCheckIsReported) {
  settled.clear();
  runner::TimeThresholds limits;
  limits.integration = {100ms, 300ms};
  limits.treat_excess_as_failure = true;
  const std::array table = {
      plain("passes", passes_with_end_actions),
      plain("fails", fails_with_end_actions),
      plain("too_slow", slow_with_end_actions),
      runner::should_fail(plain("expected_failure", fails_with_end_actions)),
      runner::should_fail(plain("unexpected_return", passes_with_end_actions)),
  };
  RunOptions options = with_workers(1);
  options.time_limits = limits;
  Recording r;
  std::vector<std::size_t> settled_when_reported;
  r.on_finished = [&](const CompletedCheck&) {
    std::lock_guard<std::mutex> hold(settled_mutex);
    settled_when_reported.push_back(settled.size());
  };
  EXPECT_EQ(run(options, table, r), 101);
  EXPECT_EQ(settled, (std::vector<std::string>{
                         "passes passed, registered second",
                         "passes passed, registered first",
                         "fails failed, registered second",
                         "fails failed, registered first",
                         "too_slow failed, registered second",
                         "too_slow failed, registered first",
                         "expected_failure passed, registered second",
                         "expected_failure passed, registered first",
                         "unexpected_return failed, registered second",
                         "unexpected_return failed, registered first",
                     }));
  EXPECT_EQ(settled_when_reported, (std::vector<std::size_t>{2, 4, 6, 8, 10}));
  ASSERT_EQ(r.finished[1].notices.size(), 2u);
  EXPECT_EQ(r.finished[1].notices[0].tally, "{n} failed check{s} kept");
  EXPECT_EQ(r.finished[1].notices[1].line, "notice from fails");
  EXPECT_EQ(runner::notices_text(*r.final_state),
            "notice from passes\nnotice from fails\nnotice from too_slow\n"
            "notice from expected_failure\nnotice from unexpected_return\n"
            "3 failed checks kept\n");
}

// A tally is one line for all the checks that gave it, in the order tallies
// first came, with the count and its plural.
TEST(CheckEnd, EachTallyIsOneLineWithItsCount) {
  runner::RunState state;
  runner::CompletedCheck first;
  first.notices = {{"", "{n} kept in A, {n} check{s}"}, {"", "{n} kept in B"}};
  runner::CompletedCheck second;
  second.notices = {{"a line", "{n} kept in A, {n} check{s}"}};
  runner::keep_notices(state, first);
  EXPECT_EQ(runner::notices_text(state), "1 kept in A, 1 check\n1 kept in B\n");
  runner::keep_notices(state, second);
  EXPECT_EQ(runner::notices_text(state), "a line\n2 kept in A, 2 checks\n1 kept in B\n");
}

TEST(CheckEnd, AThreadThatRunsNoCheckTakesNoAction) {
  bool ran = false;
  EXPECT_FALSE(runner::at_check_end([&](const runner::SettledCheck&) {
    ran = true;
    return runner::CheckEndNotice{};
  }));
  EXPECT_FALSE(ran);
}

TEST_F(EngineTest, RunStateIsHandedAsItWasBeforeEachCheck) {
  const std::array table = {plain("a", passes), plain("b", fails), plain("c", passes)};
  Recording r;
  EXPECT_EQ(run(with_workers(1), table, r), 101);
  ASSERT_EQ(r.states_before.size(), 3u);
  EXPECT_EQ(r.states_before[0].passed + r.states_before[0].failed, 0u);
  // Before "c" the state counts the pass of "a" and the failure of "b" but not "c" itself. The
  // final state then has 2 passed.
  EXPECT_EQ(r.states_before[2].passed, 1u);
  EXPECT_EQ(r.states_before[2].failed, 1u);
  EXPECT_EQ(r.final_state->passed, 2u);
  EXPECT_EQ(r.final_state->selected_total, 3u);
  ASSERT_EQ(r.final_state->failed_list.size(), 1u);
  EXPECT_NE(r.final_state->failed_list[0].output.find(":\nit broke\n"), std::string::npos);
  EXPECT_GT(r.final_state->run_elapsed.count(), 0);
}

TEST_F(EngineTest, AFailedReportWriteStopsTheRun) {
  const std::array table = {plain("a", passes), plain("b", passes)};
  const std::vector<std::string> whole_run = {"begins 2", "handed a",          "finished a passed",
                                              "handed b", "finished b passed", "ends"};
  // Lets each event of the run fail in turn. With failing at 2 the write of "finished a passed"
  // fails, the recorded events are "begins 2" and "handed a", and "b" is not handed out.
  for (std::size_t failing = 0; failing < whole_run.size(); ++failing) {
    Recording r;
    // The whole text serves as the prefix. The texts all differ and none begins another, so
    // exactly one event fails.
    r.fail_at = whole_run[failing];
    testing::internal::CaptureStderr();
    // Both checks pass, so 101 comes from the failed write alone, even if it is the last one.
    EXPECT_EQ(run(with_workers(1), table, r), 101) << whole_run[failing];
    const std::string err = testing::internal::GetCapturedStderr();
    // Nothing is reported after the failed write.
    EXPECT_EQ(r.events, std::vector<std::string>(whole_run.begin(), whole_run.begin() + failing));
#ifndef _WIN32
    EXPECT_TRUE(err.starts_with("error: ")) << err;
    // The failure is told in a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
#endif
  }
}

TEST_F(EngineTest, TheLogLineIsWrittenBeforeTheFormReportsTheCheck) {
  const std::string path = testing::TempDir() + "engine_log.txt";
  const std::array table = {plain("a", passes), plain("b", fails)};
  RunOptions options = with_workers(1);
  options.log_path = path;
  Recording r;
  std::vector<std::string> log_at_report;
  r.on_finished = [&](const CompletedCheck&) {
    // Opened afresh at each report, so the log line has to be in the file by then and not just in
    // a buffer of the engine.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    log_at_report.push_back(text.str());
  };
  EXPECT_EQ(run(options, table, r), 101);
  // The second reading still holds the first line: lines are added during a run and do not replace
  // one another.
  EXPECT_EQ(log_at_report, (std::vector<std::string>{"ok a\n", "ok a\nfailed b\n"}));
}

TEST_F(EngineTest, ALogFileThatCannotBeCreatedEndsTheRunBeforeAnythingIsReported) {
  const std::array table = {plain("a", counts_calls)};
  RunOptions options = with_workers(1);
  // The directories in this path do not exist, so the file cannot be created there.
  options.log_path = testing::TempDir() + "no_such_dir/sub/log.txt";
  Recording r;
  calls = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(options, table, r), 101);
  const std::string err = testing::internal::GetCapturedStderr();
  // Not even the beginning was reported, so the log file is opened before the form is told
  // anything.
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(calls.load(), 0);
#ifndef _WIN32
  EXPECT_TRUE(err.starts_with("error: ")) << err;
#endif
}

TEST(ThreadStartError, AThreadLimitIsWouldBlockOnEveryPlatform) {
  struct Case {
    int code;
    platform::ErrorKind kind;
  };
  // EAGAIN is what the POSIX thread library returns if the system has no room for another thread.
  // EINVAL stands beside it to show that other codes keep their own kind.
  for (const Case& c : {Case{EAGAIN, platform::ErrorKind::WouldBlock},
                        Case{EINVAL, platform::ErrorKind::InvalidInput}}) {
    const platform::Error error = platform::thread_library_error(c.code);
    EXPECT_EQ(error.kind(), c.kind) << error.debug();
  }
}

TEST(ThreadName, UnnamedThreadsAndNamedThreads) {
  auto unnamed = runner::spawn_thread([] { return runner::current_thread_name(); });
  EXPECT_EQ(runner::expect_ok(runner::expect_ok(std::move(unnamed)).join()), "<unnamed>");
  // Linux keeps at most 15 bytes of a thread's name, so a name of this length comes back whole
  // only if the runner stores it itself.
  auto named = runner::spawn_thread([] { return runner::current_thread_name(); },
                                    "a_rather_long_check_name_beyond_fifteen_bytes");
  EXPECT_EQ(runner::expect_ok(runner::expect_ok(std::move(named)).join()),
            "a_rather_long_check_name_beyond_fifteen_bytes");
}

// Threads that start after others were joined run on kept stacks: each
// still has most of the promised stack and fresh thread-local values.
TEST(ThreadStack, KeptStacksAreWholeAndThreadLocalsStartFresh) {
  auto body = [] {
    // Starts at 0 in a new thread. A value left over from an earlier thread on the same stack
    // would make the result larger than 1.
    thread_local int uses = 0;
    // Three quarters of the stack; the rest holds the thread's own data
    // (the thread library's, the sanitizers').
    std::array<char, runner::kThreadStackSize / 4 * 3> deep;
    // Writes to every byte of the array, so a stack that is smaller than promised fails here.
    deep.fill(1);
    // Read through a volatile pointer so that the compiler cannot drop the array as unused.
    volatile char* end = deep.data() + deep.size() - 1;
    // In a fresh thread this is 1 + 1 - 1 = 1; if uses had kept a 1 from before, it would be 2.
    return ++uses + *end - 1;
  };
  // The first round has no joined threads of this test before it; the later ones start after a
  // round was joined and so can be given its stacks.
  for (int round = 0; round < 4; ++round) {
    std::vector<runner::JoinHandle<int>> threads;
    // All three are started before the first join, so several stacks are handed out in a round and
    // not one in turn.
    for (int i = 0; i < 3; ++i) threads.push_back(runner::expect_ok(runner::spawn_thread(body)));
    for (auto& thread : threads) EXPECT_EQ(runner::expect_ok(thread.join()), 1) << round;
  }
}

}  // namespace
