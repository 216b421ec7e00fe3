// Whole runs of a fixture runner in a child process: exit statuses, what
// reaches standard error, and the process-wide first-report hint.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/filesystem.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/program.hpp"

namespace {

using intake_test::ChildResult;
using intake_test::run_child;

// Starts the fixture runner as a child process with a named fixture table, then compares its exit
// status and the bytes of its two output streams. run_table fixes the environment so that settings
// of the surrounding run do not change the result, and run_json goes through it with the arguments
// for JSON output added. Thread identifiers are masked before a report is compared as text. In
// these tests 0 stands for a run that passed and 101 for one that failed in the ordinary way.
const std::string kHint =
    "note: set the environment variable INTAKE_BACKTRACE=1 to show a stack backtrace\n";

std::string runner_path() { return intake_test::program_beside_this_test("engine_runner"); }

// The table name travels in an environment variable, not as an argument, so args holds just what
// the runner itself parses.
ChildResult run_table(const std::string& table, std::vector<std::string> args,
                      std::vector<platform::EnvOverride> env = {}) {
  env.push_back({"ENGINE_FIXTURE_TABLE", table});
  // The tests decide these themselves.
  env.push_back({"INTAKE_TEST_THREADS", "1"});
  env.push_back({"INTAKE_NO_CAPTURE", "0"});
  // The backtrace setting is a default, added only if the caller gave none. BacktraceVariable
  // passes its own value, and a second entry of the same name would compete with it.
  if (std::none_of(env.begin(), env.end(),
                   [](const platform::EnvOverride& e) { return e.name == "INTAKE_BACKTRACE"; })) {
    env.push_back({"INTAKE_BACKTRACE", "0"});
  }
  return run_child(runner_path(), args, env);
}

ChildResult run_json(const std::string& table, std::vector<std::string> args,
                     std::vector<platform::EnvOverride> env = {}) {
  // The format arguments go in front, so the caller's own arguments keep their order behind them.
  args.insert(args.begin(), {"-Z", "unstable-options", "--format", "json"});
  env.push_back({"INTAKE_DEV_BUILD", "1"});
  return run_table(table, std::move(args), std::move(env));
}

// Where each abnormal-end heading ("thread '<name>' (<id>) panicked at ")
// holds its thread identifier: offset and length.
std::vector<std::pair<std::size_t, std::size_t>> thread_id_spans(const std::string& text) {
  static constexpr std::string_view kAfterId = ") panicked at ";
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // Finds the text that follows an identifier and works backwards from it. In "' (17) panicked at
  // " the match begins at the closing bracket, start moves back over two digits, and the span is
  // the offset of the 1 with length 2.
  for (std::size_t end = text.find(kAfterId); end != std::string::npos;
       end = text.find(kAfterId, end + 1)) {
    std::size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    // At least one digit and the heading's "' (" in front are required, so a message that merely
    // contains the searched text gives no span. The test for 3 keeps the offset passed to compare
    // from wrapping below zero.
    if (start < end && start >= 3 && text.compare(start - 3, 3, "' (") == 0) {
      spans.emplace_back(start, end - start);
    }
  }
  return spans;
}

// The thread identifiers vary from run to run.
std::string mask_thread_ids(std::string text) {
  const auto spans = thread_id_spans(text);
  // Replaced from the last to the first: "ID" may be shorter or longer than the digits, and a
  // change near the front would shift the offsets of the spans behind it.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    text.replace(it->first, it->second, "ID");
  return text;
}

// The search moves on by one character, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Returns the last output line with an event for this check, so that its result wins over an
// earlier event such as its start. The result is empty if the check has no line.
std::string json_line_of(const std::string& out, const std::string& name) {
  const std::string key = "\"name\": \"" + name + "\", \"event\": \"";
  std::size_t at = out.find(key);
  std::string last;
  while (at != std::string::npos) {
    // On the first line rfind finds no newline and returns npos; adding 1 wraps it to 0, the start
    // of the text.
    const std::size_t begin = out.rfind('\n', at) + 1;
    last = out.substr(begin, out.find('\n', at) - begin);
    at = out.find(key, at + 1);
  }
  return last;
}

// One check of the "reports" table and the report it must leave. The name is passed with --exact,
// so a case runs in a process of its own.
struct ReportCase {
  std::string check;
  // Standard error with the identifier masked and without the hint. The test appends kHint, which
  // is due because this is the first report of its process.
  std::string expected;
};

class AbnormalEndReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(AbnormalEndReport, IsWrittenToStandardErrorByteForByteWithCaptureOff) {
  const ReportCase& c = GetParam();
  const ChildResult result = run_table("reports", {"--no-capture", "--exact", c.check});
  EXPECT_EQ(result.exit_status, 101u) << result.stderr_bytes;
  EXPECT_EQ(mask_thread_ids(result.stderr_bytes), c.expected + kHint);
  const auto spans = thread_id_spans(result.stderr_bytes);
  ASSERT_FALSE(spans.empty()) << result.stderr_bytes;
  // Masking hides the number itself, so the raw text is looked at again to see that the identifier
  // is not 0.
  EXPECT_NE(result.stderr_bytes.substr(spans[0].first, spans[0].second), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, AbnormalEndReport,
    ::testing::Values(
        ReportCase{"fails_at_fixed_place",
                   "\nthread 'fails_at_fixed_place' (ID) panicked at fixtures/place.cpp:12:34:\n"
                   "expected scheduled status; stderr=refused\nsecond line\n"},
        // Longer than the composition buffer: written in pieces, same bytes.
        ReportCase{
            "fails_with_long_message",
            "\nthread 'fails_with_long_message' (ID) panicked at fixtures/place.cpp:56:7:\n" +
                std::string(600, 'x') + "\nend\n"}));

TEST(BacktraceHint, OnlyTheFirstReportOfTheProcessCarriesIt) {
  const ChildResult direct = run_table("two_failures", {"--no-capture"});
  EXPECT_EQ(direct.exit_status, 101u);
  const std::string masked = mask_thread_ids(direct.stderr_bytes);
  EXPECT_EQ(occurrences(masked, kHint), 1u) << masked;
  // Fixes the place of the hint as well: straight after the first message and before the second
  // report, whose heading opens with an empty line.
  EXPECT_NE(masked.find("this check fails\n" + kHint + "\nthread 'second_failure'"),
            std::string::npos)
      << masked;

  // With capture on the hint lands in the captured output of the first check.
  const ChildResult captured = run_json("two_failures", {});
  EXPECT_EQ(captured.exit_status, 101u) << captured.stderr_bytes;
  // Inside a JSON string a newline is written as a backslash and an n, so the real newline at the
  // end of kHint is exchanged for those two characters.
  const std::string escaped_hint = kHint.substr(0, kHint.size() - 1) + "\\n";
  EXPECT_NE(json_line_of(captured.stdout_bytes, "first_failure").find(escaped_hint),
            std::string::npos)
      << captured.stdout_bytes;
  // The second check has a captured output of its own but still gets no hint: the hint is given
  // once for the process, not once for each check.
  EXPECT_EQ(json_line_of(captured.stdout_bytes, "second_failure").find(escaped_hint),
            std::string::npos)
      << captured.stdout_bytes;
  EXPECT_EQ(captured.stderr_bytes, "");
}

// The table gives two reports. With "0" the first carries the hint and no backtrace is taken; with
// "1" or "full" both carry a backtrace and the hint is absent.
TEST(BacktraceVariable, DecidesBetweenTheHintAndABacktraceAfterEveryReport) {
  struct Case {
    std::string value;
    std::size_t hints;
    std::size_t backtraces;
  };
  for (const Case& c : {Case{"0", 1, 0}, Case{"1", 0, 2}, Case{"full", 0, 2}}) {
    const ChildResult result =
        run_table("two_failures", {"--no-capture"}, {{"INTAKE_BACKTRACE", c.value}});
    EXPECT_EQ(result.exit_status, 101u);
    EXPECT_EQ(occurrences(result.stderr_bytes, kHint), c.hints) << c.value << "\n"
                                                                << result.stderr_bytes;
    EXPECT_EQ(occurrences(result.stderr_bytes, "stack backtrace:\n"), c.backtraces)
        << c.value << "\n"
        << result.stderr_bytes;
    // Both reports appear whatever the setting, so the counts above are out of two.
    EXPECT_EQ(occurrences(result.stderr_bytes, "panicked at "), 2u);
#ifndef _WIN32
    // Each backtrace names the executable's own functions, whether it was
    // linked statically or exports them, among them the one that took the
    // backtrace (a sanitizer's interceptor may stand before it). A Windows
    // build has no symbols its debug help reads.
    EXPECT_EQ(occurrences(result.stderr_bytes, ": platform::stack_backtrace"), c.backtraces)
        << result.stderr_bytes;
#else
    // Without symbols each backtrace still lists the frames it walked.
    EXPECT_EQ(occurrences(result.stderr_bytes, "stack backtrace:\n  0: 0x"), c.backtraces)
        << result.stderr_bytes;
#endif
  }
}

TEST(MixedTable, EachOutcomeReachesTheReport) {
  // Three workers may finish the checks in any order, so results are looked up by name and not by
  // position.
  const ChildResult result = run_json("mixed", {"--show-output", "--test-threads", "3"});
  EXPECT_EQ(result.exit_status, 101u) << result.stderr_bytes;
  struct Expect {
    std::string check;
    // The text that follows the opening quote of the event value. The closing quote is part of it,
    // so "ok" has to be the whole value and not just its beginning.
    std::string event_and_more;
  };
  for (const Expect& e : {
           Expect{"passes", "ok\""},
           Expect{"fails", "failed\""},
           Expect{"ignored", "ignored\""},
           Expect{"fails_after_success",
                  "failed\", \"message\": \"panicked after reporting success\""},
           Expect{"should_fail_fails", "ok\""},
           Expect{"should_fail_returns", "failed\""},
           Expect{"writes_everywhere",
                  "ok\", \"stdout\": \"cout line\\ncerr line\\nclog line\\nprint_out line\\n"
                  "helper thread line\\n\""},
       }) {
    EXPECT_NE(json_line_of(result.stdout_bytes, e.check).find("\"event\": \"" + e.event_and_more),
              std::string::npos)
        << e.check << ": " << json_line_of(result.stdout_bytes, e.check);
  }
  // The exit work fails after the capture buffer was removed from the thread.
  EXPECT_NE(result.stderr_bytes.find("\nthread 'fails_after_success' ("), std::string::npos)
      << result.stderr_bytes;
  EXPECT_NE(result.stderr_bytes.find(":\nexit work fails\n"), std::string::npos)
      << result.stderr_bytes;
}

// With capture off each facility writes to its own stream at once: std::clog
// is standard error, like std::cerr. (With capture on, everything lands in
// the captured output in order; MixedTable shows that.)
TEST(NoCapture, EachFacilityWritesToItsOwnStream) {
  const ChildResult result = run_table("mixed", {"--no-capture", "--exact", "writes_everywhere"});
  EXPECT_EQ(result.exit_status, 0u) << result.stderr_bytes;
  struct Expect {
    std::string line;
    bool on_standard_error;
  };
  for (const Expect& e : {
           Expect{"cout line\n", false},
           Expect{"cerr line\n", true},
           Expect{"clog line\n", true},
           Expect{"print_out line\n", false},
           Expect{"helper thread line\n", false},
       }) {
    const std::string& there = e.on_standard_error ? result.stderr_bytes : result.stdout_bytes;
    const std::string& not_there = e.on_standard_error ? result.stdout_bytes : result.stderr_bytes;
    // Once in the right stream and, below, not at all in the other: this catches a line that is
    // lost, doubled or sent to both.
    EXPECT_EQ(occurrences(there, e.line), 1u) << e.line << "out:\n"
                                              << result.stdout_bytes << "err:\n"
                                              << result.stderr_bytes;
    EXPECT_EQ(occurrences(not_there, e.line), 0u) << e.line;
  }
}

TEST(UncaughtFailure, WritesTheCapturedOutputThenTheReportAndEndsTheProcess) {
  const ChildResult result = run_table("ends_the_process", {});
  EXPECT_NE(result.exit_status, 0u);
  // Neither a pass nor an ordinary failed run: the process ended in the middle of the check. The
  // exact status is left open.
  EXPECT_NE(result.exit_status, 101u);
  // The captured text lives in the process that is ending, so it has to be written out first or it
  // would be lost.
  EXPECT_NE(result.stdout_bytes.find("captured before the end\n"), std::string::npos)
      << result.stdout_bytes;
  // The run must not go on to a later check after this failure.
  EXPECT_EQ(result.stdout_bytes.find("never_runs ... ok"), std::string::npos)
      << result.stdout_bytes;
  const std::string masked = mask_thread_ids(result.stderr_bytes);
  EXPECT_NE(masked.find("\nthread 'ends_the_process' (ID) panicked at "), std::string::npos)
      << masked;
  EXPECT_NE(masked.find(":\ncannot be caught\n"), std::string::npos) << masked;
}

TEST(ManyChecks, AllEightyEightPassInAParallelRun) {
  const ChildResult result = run_json("many", {"--test-threads", "4"});
  EXPECT_EQ(result.exit_status, 0u) << result.stderr_bytes;
  // The closing brace right after the event means that a line counts only if it has no further
  // field, such as captured output.
  EXPECT_EQ(occurrences(result.stdout_bytes, "\"event\": \"ok\" }\n"), 88u) << result.stdout_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
}

TEST(RunnerThread, AnInvalidWorkerCountVariableEndsTheRunBeforeAnythingIsPrinted) {
  // Two ways to be invalid: "0" is a number but not positive, "four" is not a number at all.
  for (const std::string value : {"0", "four"}) {
    // Calls run_child directly because run_table would add its own INTAKE_TEST_THREADS of 1.
    const ChildResult result = run_child(runner_path(), {},
                                         {{"ENGINE_FIXTURE_TABLE", "mixed"},
                                          {"INTAKE_BACKTRACE", "0"},
                                          {"INTAKE_TEST_THREADS", value}});
    EXPECT_EQ(result.exit_status, 101u);
    EXPECT_EQ(result.stdout_bytes, "");
    const std::string masked = mask_thread_ids(result.stderr_bytes);
    // The variable is rejected on the main thread, outside any check, yet the report has the usual
    // heading. As the first of the process it also carries the hint.
    EXPECT_TRUE(masked.starts_with("\nthread 'main' (ID) panicked at ")) << masked;
    EXPECT_NE(masked.find(":\nINTAKE_TEST_THREADS is `" + value +
                          "`, should be a positive integer.\n" + kHint),
              std::string::npos)
        << masked;
  }
}

}  // namespace
