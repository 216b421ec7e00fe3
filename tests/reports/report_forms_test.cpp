// The JSON and JUnit forms driven through a run with hand-built results.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runner/src/json_report.hpp"
#include "runner/src/junit_report.hpp"
#include "support.hpp"

namespace {

using reports_test::drive_serial_run;
using reports_test::recording_writer;
using reports_test::RunShape;
using reports_test::WriteLog;
using runner::CheckOutcome;
using runner::CompletedCheck;
using std::chrono::milliseconds;

// The backslash is deliberate: JSON must double it, as the expected lines show.
constexpr std::string_view kSourcePath = "tests\\new_alarm_intake.cpp";

// The pair is the start line and column. The listing derives the end column from it by adding the
// length of the name: 4 + 26 = 30.
const runner::CheckDescriptor kMessageFile =
    runner::check("message_file_body_accepted", reports_test::no_op_check, kSourcePath, {67, 4});
const runner::CheckDescriptor kPositional = runner::check(
    "positional_mangled_body_rejected", reports_test::no_op_check, kSourcePath, {98, 4});
// Has the smallest line number but runs last, so the expected order is that of the results and not
// that of the source.
const runner::CheckDescriptor kStdin =
    runner::check("stdin_body_accepted", reports_test::no_op_check, kSourcePath, {42, 4});

// Begins with a newline and holds a backslash, so the JSON form has to escape both.
const std::string kStdinFailure =
    "\nthread 'stdin_body_accepted' (4242) panicked at tests\\new_alarm_intake.cpp:57:5:\n"
    "expected scheduled status; stderr=\n";

// Builds a finished check by hand. It keeps a pointer to the descriptor, which must outlive the
// result; with the defaults the check printed nothing and was not timed.
CompletedCheck result(const runner::CheckDescriptor& check, CheckOutcome outcome,
                      std::string output = {},
                      std::optional<std::chrono::nanoseconds> elapsed = {}) {
  CompletedCheck completed;
  completed.descriptor = &check;
  completed.outcome = outcome;
  completed.captured_output = std::move(output);
  completed.elapsed = elapsed;
  // Mirrors a real result of this outcome, which comes with a note; for other outcomes the note
  // stays unset.
  if (outcome == CheckOutcome::FailedWithNote)
    completed.note = std::string(runner::kPanickedAfterSuccess);
  return completed;
}

// Gives the three results in run order, with the stdin check last, so tests can reach it as
// results[2]. The same elapsed time goes to all three, and the first two pass in both variants.
std::vector<CompletedCheck> suite_run(bool stdin_fails,
                                      std::optional<std::chrono::nanoseconds> elapsed) {
  return {result(kMessageFile, CheckOutcome::Passed, {}, elapsed),
          result(kPositional, CheckOutcome::Passed, {}, elapsed),
          stdin_fails ? result(kStdin, CheckOutcome::Failed, kStdinFailure, elapsed)
                      : result(kStdin, CheckOutcome::Passed, {}, elapsed)};
}

// The JSON line expected when a check is handed to a worker.
std::string started(std::string_view name) {
  return "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + std::string(name) +
         "\" }\n";
}

// The time is inserted as it stands, so the caller passes the leading comma too, as in ",
// \"exec_time\": 0.25".
std::string ok(std::string_view name, std::string_view time = {}) {
  return "{ \"type\": \"test\", \"name\": \"" + std::string(name) + "\", \"event\": \"ok\"" +
         std::string(time) + " }\n";
}

// Every JSON line is handed over in a write of its own.
TEST(JsonReport, AllPassWithOneWorker) {
  WriteLog out;
  auto form = runner::make_json_report(runner::FormSettings{}, recording_writer(out));
  const auto passed = drive_serial_run(*form, suite_run(false, std::nullopt),
                                       RunShape().with_run_elapsed(milliseconds(1234)));
  ASSERT_TRUE(passed.has_value());
  EXPECT_TRUE(passed.value());
  EXPECT_EQ(out.writes,
            (std::vector<std::string>{
                "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3 }\n",
                started("message_file_body_accepted"), ok("message_file_body_accepted"),
                started("positional_mangled_body_rejected"), ok("positional_mangled_body_rejected"),
                started("stdin_body_accepted"), ok("stdin_body_accepted"),
                "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 3, \"failed\": 0, "
                "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, \"exec_time\": 1.234 }\n"}));
}

TEST(JsonReport, TimedResultsCarryExecTime) {
  WriteLog out;
  auto form = runner::make_json_report(runner::FormSettings{}, recording_writer(out));
  ASSERT_TRUE(drive_serial_run(*form, suite_run(false, milliseconds(250))).has_value());
  ASSERT_EQ(out.writes.size(), 8u);
  EXPECT_EQ(out.writes[2], ok("message_file_body_accepted", ", \"exec_time\": 0.25"));
  EXPECT_EQ(out.writes[4], ok("positional_mangled_body_rejected", ", \"exec_time\": 0.25"));
  EXPECT_EQ(out.writes[6], ok("stdin_body_accepted", ", \"exec_time\": 0.25"));
}

TEST(JsonReport, FailingCheckCarriesItsCapturedOutput) {
  WriteLog out;
  auto form = runner::make_json_report(runner::FormSettings{}, recording_writer(out));
  const auto passed = drive_serial_run(*form, suite_run(true, std::nullopt),
                                       RunShape().with_run_elapsed(milliseconds(2500)));
  ASSERT_TRUE(passed.has_value());
  EXPECT_FALSE(passed.value());
  ASSERT_EQ(out.writes.size(), 8u);
  EXPECT_EQ(out.writes[6],
            "{ \"type\": \"test\", \"name\": \"stdin_body_accepted\", \"event\": \"failed\", "
            "\"stdout\": \"\\nthread 'stdin_body_accepted' (4242) panicked at "
            "tests\\\\new_alarm_intake.cpp:57:5:\\nexpected scheduled status; stderr=\\n\" }\n");
  EXPECT_EQ(out.writes[7],
            "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 2, \"failed\": 1, "
            "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, \"exec_time\": 2.5 }\n");
}

TEST(JsonReport, ShuffledRunNamesItsSeedAndLongRunningCheckGetsTimeoutLine) {
  WriteLog out;
  auto form = runner::make_json_report(runner::FormSettings{}, recording_writer(out));
  ASSERT_TRUE(form->run_begins(3, 18446744073709551615u).has_value());
  ASSERT_TRUE(form->check_running_long(kStdin).has_value());
  EXPECT_EQ(out.writes, (std::vector<std::string>{
                            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3, "
                            "\"shuffle_seed\": 18446744073709551615 }\n",
                            "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": "
                            "\"stdin_body_accepted\" }\n"}));
}

TEST(JsonReport, ListingLinesOfTheSuite) {
  // The listing functions return their text instead of writing it, so no report or writer is
  // needed here.
  EXPECT_EQ(runner::json_discovery_line(), "{ \"type\": \"suite\", \"event\": \"discovery\" }\n");
  // End line equals start line, and the end column is the start column plus the length of the
  // name. For the three checks that gives 4 + 26 = 30, 4 + 32 = 36 and 4 + 19 = 23.
  EXPECT_EQ(runner::json_discovered_line(kMessageFile, "test", false),
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
            "\"message_file_body_accepted\", \"ignore\": false, \"ignore_message\": \"\", "
            "\"source_path\": \"tests\\\\new_alarm_intake.cpp\", \"start_line\": 67, "
            "\"start_col\": 4, \"end_line\": 67, \"end_col\": 30 }\n");
  EXPECT_EQ(runner::json_discovered_line(kPositional, "test", false),
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
            "\"positional_mangled_body_rejected\", \"ignore\": false, \"ignore_message\": \"\", "
            "\"source_path\": \"tests\\\\new_alarm_intake.cpp\", \"start_line\": 98, "
            "\"start_col\": 4, \"end_line\": 98, \"end_col\": 36 }\n");
  EXPECT_EQ(runner::json_discovered_line(kStdin, "test", false),
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"stdin_body_accepted\", "
            "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
            "\"tests\\\\new_alarm_intake.cpp\", \"start_line\": 42, \"start_col\": 4, "
            "\"end_line\": 42, \"end_col\": 23 }\n");
  EXPECT_EQ(runner::json_completed_line(3, 0, 0),
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 3, \"benchmarks\": 0, "
            "\"total\": 3, \"ignored\": 0 }\n");
}

TEST(JsonReport, IgnoredBenchmarkWithReasonIsListedEscaped) {
  // The wrappers add to one descriptor: benchmark changes its kind and ignore attaches the reason.
  // Name, path and reason each hold a character that JSON must escape: quotes, a backslash and a
  // tab.
  const runner::CheckDescriptor slow =
      runner::ignore(runner::benchmark(runner::check("slow \"one\"", reports_test::no_op_check,
                                                     "a\\b.cpp", {1, 2})),
                     "needs\ta network");
  // The end column counts the name before escaping: slow "one" has 10 characters, so 2 + 10 = 12.
  // Counting the added backslashes would give 14.
  EXPECT_EQ(runner::json_discovered_line(slow, "benchmark", true),
            "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"slow \\\"one\\\"\", "
            "\"ignore\": true, \"ignore_message\": \"needs\\ta network\", \"source_path\": "
            "\"a\\\\b.cpp\", \"start_line\": 1, \"start_col\": 2, \"end_line\": 1, "
            "\"end_col\": 12 }\n");
  // The total is tests plus benchmarks, 2 + 1 = 3. The ignored check is already among them and is
  // not added again.
  EXPECT_EQ(runner::json_completed_line(2, 1, 1),
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 1, "
            "\"total\": 3, \"ignored\": 1 }\n");
}

// Kept apart from the rest of the document because it is written on its own when the run begins.
const std::string kJunitDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Wraps the parts that vary, the counts and the testcases, in the fixed frame. The caller gives
// the failures, tests and skipped attributes in that order. The errors count is fixed at 0, so
// failing checks must appear under failures.
std::string junit_document(std::string_view counts, std::string_view testcases) {
  return kJunitDeclaration +
         "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" " +
         std::string(counts) + " >" + std::string(testcases) +
         "<system-out/><system-err/></testsuite></testsuites>\n";
}

// The declaration goes out when the run begins; nothing more until it ends.
TEST(JunitReport, AllPassWithOneWorker) {
  WriteLog out;
  auto form = runner::make_junit_report(runner::FormSettings{}, recording_writer(out));
  const auto results = suite_run(false, std::nullopt);
  runner::RunState state;
  state.selected_total = 3;
  ASSERT_TRUE(form->run_begins(3, std::nullopt).has_value());
  for (const CompletedCheck& r : results) {
    ASSERT_TRUE(form->check_handed_to_worker(*r.descriptor).has_value());
    ASSERT_TRUE(form->check_running_long(*r.descriptor).has_value());
    ASSERT_TRUE(form->check_finished(r, state).has_value());
    runner::record_result(state, CompletedCheck(r));
  }
  EXPECT_EQ(out.writes, std::vector<std::string>{kJunitDeclaration});
  ASSERT_TRUE(form->run_ends(state).has_value());
  EXPECT_TRUE(runner::run_passed(state));
  EXPECT_EQ(kJunitDeclaration.size(), 38u);
  EXPECT_EQ(
      out.joined(),
      junit_document(
          "failures=\"0\" tests=\"3\" skipped=\"0\"",
          "<testcase classname=\"integration\" name=\"message_file_body_accepted\" time=\"0\"/>"
          "<testcase classname=\"integration\" name=\"positional_mangled_body_rejected\" "
          "time=\"0\"/>"
          "<testcase classname=\"integration\" name=\"stdin_body_accepted\" time=\"0\"/>"));
}

TEST(JunitReport, FailingCheckHoldsItsOutputAsCdata) {
  WriteLog out;
  auto form = runner::make_junit_report(runner::FormSettings{}, recording_writer(out));
  std::vector<CompletedCheck> results = suite_run(true, std::nullopt);
  results[2].captured_output = "A\nB\n";
  const auto passed = drive_serial_run(*form, results);
  ASSERT_TRUE(passed.has_value());
  EXPECT_FALSE(passed.value());
  EXPECT_EQ(
      out.joined(),
      junit_document(
          "failures=\"1\" tests=\"3\" skipped=\"0\"",
          "<testcase classname=\"integration\" name=\"message_file_body_accepted\" time=\"0\"/>"
          "<testcase classname=\"integration\" name=\"positional_mangled_body_rejected\" "
          "time=\"0\"/>"
          "<testcase classname=\"integration\" name=\"stdin_body_accepted\" time=\"0\">"
          "<failure type=\"assert\"/><system-out><![CDATA[A]]>&#xA;<![CDATA[B]]>&#xA;"
          "<![CDATA[]]></system-out></testcase>"));
}

// A run that stopped early (fail-fast) still counts every selected check.
TEST(JunitReport, StoppedRunListsOnlyFinishedChecks) {
  WriteLog out;
  auto form = runner::make_junit_report(runner::FormSettings{}, recording_writer(out));
  const std::vector<CompletedCheck> results{result(kMessageFile, CheckOutcome::Failed)};
  ASSERT_TRUE(drive_serial_run(*form, results, RunShape().with_selected_total(3)).has_value());
  EXPECT_EQ(
      out.joined(),
      junit_document("failures=\"1\" tests=\"3\" skipped=\"0\"",
                     "<testcase classname=\"integration\" name=\"message_file_body_accepted\" "
                     "time=\"0\"><failure type=\"assert\"/></testcase>"));
}

TEST(JunitReport, ClassNameFollowsTheKindOfCheck) {
  const struct {
    runner::CheckKind kind;
    std::string class_name;
  } cases[] = {{runner::CheckKind::Unit, "unit"},
               {runner::CheckKind::Integration, "integration"},
               {runner::CheckKind::DocExample, "doctest"},
               {runner::CheckKind::Other, "test"}};
  for (const auto& c : cases) {
    const runner::CheckDescriptor check =
        runner::check("k", reports_test::no_op_check, kSourcePath, {1, 1}, c.kind);
    WriteLog out;
    auto form = runner::make_junit_report(runner::FormSettings{}, recording_writer(out));
    const std::vector<CompletedCheck> results{result(check, CheckOutcome::Passed)};
    ASSERT_TRUE(drive_serial_run(*form, results).has_value());
    EXPECT_EQ(out.joined(), junit_document("failures=\"0\" tests=\"1\" skipped=\"0\"",
                                           "<testcase classname=\"" + c.class_name +
                                               "\" name=\"k\" time=\"0\"/>"));
  }
}

TEST(MachineReadableReports, NoSelectedCheck) {
  WriteLog json;
  auto json_form = runner::make_json_report(runner::FormSettings{}, recording_writer(json));
  const auto json_passed = drive_serial_run(
      *json_form, {}, RunShape().with_filtered_out(3).with_run_elapsed(milliseconds(3)));
  ASSERT_TRUE(json_passed.has_value());
  EXPECT_TRUE(json_passed.value());
  EXPECT_EQ(json.writes,
            (std::vector<std::string>{
                "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0 }\n",
                "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, "
                "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 3, \"exec_time\": 0.003 }\n"}));

  WriteLog junit;
  auto junit_form = runner::make_junit_report(runner::FormSettings{}, recording_writer(junit));
  const auto junit_passed = drive_serial_run(*junit_form, {}, RunShape().with_filtered_out(3));
  ASSERT_TRUE(junit_passed.has_value());
  EXPECT_TRUE(junit_passed.value());
  EXPECT_EQ(junit.joined(), junit_document("failures=\"0\" tests=\"0\" skipped=\"0\"", ""));
}

// A refused write ends the moment with the error; the run goes no further.
TEST(MachineReadableReports, FailedWriteIsReturned) {
  int writes_allowed = 0;
  runner::ReportWriter failing = [&writes_allowed](std::string_view) -> platform::Result<void> {
    if (writes_allowed-- > 0) return {};
    return std::unexpected(platform::Error::from_kind(platform::ErrorKind::BrokenPipe));
  };
  const std::vector<CompletedCheck> results{result(kStdin, CheckOutcome::Passed)};
  for (int allowed : {0, 1, 2, 3}) {
    writes_allowed = allowed;
    auto form = runner::make_json_report(runner::FormSettings{}, failing);
    const auto ended = drive_serial_run(*form, results);
    ASSERT_FALSE(ended.has_value()) << allowed;
    EXPECT_EQ(ended.error().kind(), platform::ErrorKind::BrokenPipe);
  }
  for (int allowed : {0, 1}) {
    writes_allowed = allowed;
    auto form = runner::make_junit_report(runner::FormSettings{}, failing);
    const auto ended = drive_serial_run(*form, results);
    ASSERT_FALSE(ended.has_value()) << allowed;
    EXPECT_EQ(ended.error().kind(), platform::ErrorKind::BrokenPipe);
  }
}

}  // namespace
