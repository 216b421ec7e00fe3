// One finished check of each kind through the JSON line, the JUnit testcase
// and the log file line, with show-output on and off.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "runner/src/json_report.hpp"
#include "runner/src/junit_report.hpp"
#include "runner/src/log_file.hpp"
#include "support.hpp"

namespace {

using runner::CheckOutcome;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// No kind is given, and the expected testcases therefore carry the class name "integration".
// completed() stores the address of this object, so it has to outlive the results.
const runner::CheckDescriptor kCheck = runner::check(
    "stdin_body_accepted", reports_test::no_op_check, "tests\\new_alarm_intake.cpp", {42, 4});

// One row of the table: the first five members describe the finished check and the option, the
// last three what the JSON, JUnit and log forms must make of it. Rows are filled by position, so a
// new member has to be added at the same place in each row.
struct OutcomeCase {
  std::string label;
  CheckOutcome outcome;
  // Decides about the output of passed checks: "hi\n" is left out when false and present when
  // true. The failed rows carry their output in JSON even when this is false.
  bool show_output;
  std::string output;
  // When unset, JSON has no exec_time, JUnit writes time="0" and the log line has no time. With
  // 2500 ms they give 2.5, 2.5 and <2.500s>: the log keeps three decimals, the other two drop
  // trailing zeros.
  std::optional<nanoseconds> elapsed;
  std::string json_members;  // after the name member, before " }\n"
  // A newline in the output ends the CDATA section, is written as &#xA; and opens a new section,
  // so "hi\n" ends in an empty one.
  std::string testcase;      // the testcase piece; empty for none
  // The whole content of the file, with its newline. The outcome comes first, and a note or the
  // time-limit text stands between it and the name.
  std::string log_line;
};

// GoogleTest builds the test name from this label, so labels must be unique and use just letters,
// digits and underscores. LogFileLine also puts it into a file name.
std::string case_label(const testing::TestParamInfo<OutcomeCase>& info) { return info.param.label; }

class OutcomeTable : public testing::TestWithParam<OutcomeCase> {
 protected:
  runner::CompletedCheck completed() const {
    runner::CompletedCheck check;
    check.descriptor = &kCheck;
    check.outcome = GetParam().outcome;
    check.captured_output = GetParam().output;
    check.elapsed = GetParam().elapsed;
    // The note accompanies this outcome alone; in the other rows it stays unset.
    if (check.outcome == CheckOutcome::FailedWithNote) {
      check.note = std::string(runner::kPanickedAfterSuccess);
    }
    return check;
  }

  runner::FormSettings settings() const {
    runner::FormSettings settings;
    settings.show_output = GetParam().show_output;
    return settings;
  }
};

TEST_P(OutcomeTable, JsonResultLine) {
  reports_test::WriteLog out;
  auto form = runner::make_json_report(settings(), reports_test::recording_writer(out));
  ASSERT_TRUE(form->check_finished(completed(), runner::RunState{}).has_value());
  EXPECT_EQ(out.writes, std::vector<std::string>{"{ \"type\": \"test\", \"name\": "
                                                 "\"stdin_body_accepted\", " +
                                                 GetParam().json_members + " }\n"});
}

TEST_P(OutcomeTable, JunitTestcase) {
  reports_test::WriteLog out;
  auto form = runner::make_junit_report(settings(), reports_test::recording_writer(out));
  const std::vector<runner::CompletedCheck> results{completed()};
  ASSERT_TRUE(reports_test::drive_serial_run(*form, results).has_value());
  const bool failed =
      GetParam().outcome != CheckOutcome::Passed && GetParam().outcome != CheckOutcome::Ignored;
  const bool skipped = GetParam().outcome == CheckOutcome::Ignored;
  EXPECT_EQ(out.joined(), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites>"
                                      "<testsuite name=\"test\" package=\"test\" id=\"0\" "
                                      "errors=\"0\" failures=\"") +
                              (failed ? "1" : "0") + "\" tests=\"1\" skipped=\"" +
                              (skipped ? "1" : "0") + "\" >" + GetParam().testcase +
                              "<system-out/><system-err/></testsuite></testsuites>\n");
}

TEST_P(OutcomeTable, LogFileLine) {
  // The label gives each row a file of its own, so rows running in parallel processes do not
  // overwrite one another.
  const auto path =
      std::filesystem::temp_directory_path() / ("reports_outcome_" + GetParam().label + ".log");
  {
    // The block closes the log before the file is read and removed, since Windows may refuse to
    // delete an open file.
    auto log = runner::LogFile::create(path.string());
    ASSERT_TRUE(log.has_value()) << log.error().debug();
    ASSERT_TRUE(log.value().write_result(completed()).has_value());
  }
  const std::string content = reports_test::file_content(path);
  std::filesystem::remove(path);
  EXPECT_EQ(content, GetParam().log_line);
}

// Spelled out here rather than taken from the runner's constant, so a change of that wording makes
// the failed_with_note row fail.
const std::string kNote = "panicked after reporting success";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeTable,
    testing::Values(
        OutcomeCase{"passed_output_hidden", CheckOutcome::Passed, false, "hi\n", std::nullopt,
                    "\"event\": \"ok\"",
                    "<testcase classname=\"integration\" name=\"stdin_body_accepted\" time=\"0\"/>",
                    "ok stdin_body_accepted\n"},
        OutcomeCase{"passed_output_shown", CheckOutcome::Passed, true, "hi\n", milliseconds(2500),
                    "\"event\": \"ok\", \"exec_time\": 2.5, \"stdout\": \"hi\\n\"",
                    "<testcase classname=\"integration\" name=\"stdin_body_accepted\" "
                    "time=\"2.5\"><system-out><![CDATA[hi]]>&#xA;<![CDATA[]]></system-out>"
                    "</testcase>",
                    "ok stdin_body_accepted <2.500s>\n"},
        OutcomeCase{"passed_no_output_shown", CheckOutcome::Passed, true, "", std::nullopt,
                    "\"event\": \"ok\"",
                    "<testcase classname=\"integration\" name=\"stdin_body_accepted\" time=\"0\"/>",
                    "ok stdin_body_accepted\n"},
        OutcomeCase{"failed_with_output", CheckOutcome::Failed, false, "boom\n", std::nullopt,
                    "\"event\": \"failed\", \"stdout\": \"boom\\n\"",
                    "<testcase classname=\"integration\" name=\"stdin_body_accepted\" time=\"0\">"
                    "<failure type=\"assert\"/><system-out><![CDATA[boom]]>&#xA;<![CDATA[]]>"
                    "</system-out></testcase>",
                    "failed stdin_body_accepted\n"},
        OutcomeCase{"failed_without_output", CheckOutcome::Failed, true, "", milliseconds(42),
                    "\"event\": \"failed\", \"exec_time\": 0.042",
                    "<testcase classname=\"integration\" name=\"stdin_body_accepted\" "
                    "time=\"0.042\"><failure type=\"assert\"/></testcase>",
                    "failed stdin_body_accepted <0.042s>\n"},
        OutcomeCase{"failed_with_note", CheckOutcome::FailedWithNote, false, "x", milliseconds(1),
                    "\"event\": \"failed\", \"exec_time\": 0.001, \"stdout\": \"x\", "
                    "\"message\": \"" +
                        kNote + "\"",
                    "<testcase classname=\"integration\" name=\"stdin_body_accepted\" "
                    "time=\"0.001\"><failure message=\"" +
                        kNote +
                        "\" type=\"assert\"/>"
                        "<system-out><![CDATA[x]]></system-out></testcase>",
                    "failed: " + kNote + " stdin_body_accepted <0.001s>\n"},
        // Ignored checks are never run; a stray time or output is not shown.
        OutcomeCase{"ignored", CheckOutcome::Ignored, true, "stray", milliseconds(5),
                    "\"event\": \"ignored\"", "", "ignored stdin_body_accepted\n"},
        OutcomeCase{"time_limit_exceeded", CheckOutcome::TimeLimitExceeded, true, "slow\n",
                    milliseconds(1000),
                    "\"event\": \"failed\", \"exec_time\": 1, \"stdout\": \"slow\\n\", "
                    "\"reason\": \"time limit exceeded\"",
                    "<testcase classname=\"integration\" name=\"stdin_body_accepted\" time=\"1\">"
                    "<failure type=\"timeout\"/></testcase>",
                    "failed (time limit exceeded) stdin_body_accepted <1.000s>\n"},
        OutcomeCase{"invalid_utf8_output", CheckOutcome::Failed, false, "bad\xFF\xC3!",
                    std::nullopt,
                    "\"event\": \"failed\", \"stdout\": \"bad\xEF\xBF\xBD\xEF\xBF\xBD!\"",
                    "<testcase classname=\"integration\" name=\"stdin_body_accepted\" time=\"0\">"
                    "<failure type=\"assert\"/><system-out><![CDATA[bad\xEF\xBF\xBD\xEF\xBF\xBD!]]>"
                    "</system-out></testcase>",
                    "failed stdin_body_accepted\n"},
        OutcomeCase{
            "quotes_and_controls", CheckOutcome::Failed, false,
            "say \"hi\"\t\x1b[0m\x7f\xC3\xA9 ]]> <?x\n", std::nullopt,
            "\"event\": \"failed\", \"stdout\": \"say \\\"hi\\\"\\t\\u001b[0m\\u007f\xC3\xA9"
            " ]]> <?x\\n\"",
            "<testcase classname=\"integration\" name=\"stdin_body_accepted\" time=\"0\">"
            "<failure type=\"assert\"/><system-out><![CDATA[say \"hi\"\t\xE2\x90\x9B[0m"
            "\x7f\xC3\xA9 ]]]]><![CDATA[> <]]><![CDATA[?x]]>&#xA;<![CDATA[]]></system-out>"
            "</testcase>",
            "failed stdin_body_accepted\n"}),
    case_label);

}  // namespace
