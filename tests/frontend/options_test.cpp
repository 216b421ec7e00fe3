#include "runner/src/options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/environment_scope.hpp"

namespace {

using intake_test::EnvironmentScope;
using runner::Refusal;
using runner::RunOptions;

// The parser expects the program name as the first element, so the tables can leave it out. The
// list is taken by value, which keeps the insertion away from the caller's table entry.
runner::ParseOutcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  return runner::parse_run_options(args);
}

// It starts with a space because it follows the name of a flag, option or format directly. The
// refusal of -Z itself ends differently and is written out in its cases.
const std::string kGatedTail =
    " is only accepted on development builds of the toolchain, with `-Z unstable-options`";

// One command line that must be refused; the message is compared whole, not searched for a part.
struct RefusalCase {
  std::vector<std::string> args;
  bool gate_marker;  // the bootstrap marker is set (empty)
  std::string message;
};

// The three tables below share this one test body and differ only in the stage of the parse that
// they aim at.
class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, GiveTheMessage) {
  const RefusalCase& c = GetParam();
  // Opened before the marker is set, so that the change is made within the scope.
  EnvironmentScope env;
  // An empty value is enough: the marker counts by being present.
  if (c.gate_marker) intake_test::set_variable(runner::kBootstrapMarkerVariable, "");
  const auto outcome = parse(c.args);
  const auto* refusal = std::get_if<Refusal>(&outcome);
  // get_if gives null for another outcome, and the assertion stops the test before the pointer is
  // used.
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->message, c.message);
}

// Failures in the splitting of arguments into options, before their values are read. A short group
// is taken letter by letter: in -qx the q is known, so x is reported, and in -h=1 the h takes no
// value, so the equals sign is read as the next option. A character outside ASCII is named whole,
// not by its first byte. Single letters also work with two dashes, and --q=1 is reported under the
// name q, while a repeated -q is reported under its long name.
INSTANTIATE_TEST_SUITE_P(
    Scan, Refusals,
    testing::Values(
        RefusalCase{{"--help", "--bogus"}, false, "Unrecognized option: 'bogus'"},
        RefusalCase{{"-x"}, false, "Unrecognized option: 'x'"},
        RefusalCase{{"-qx"}, false, "Unrecognized option: 'x'"},
        RefusalCase{{"-h=1"}, false, "Unrecognized option: '='"},
        RefusalCase{{"--"
                     "\xc3\xa9"},
                    false,
                    "Unrecognized option: '\xc3\xa9'"},
        RefusalCase{{"-\xc3\xa9"}, false, "Unrecognized option: '\xc3\xa9'"},
        RefusalCase{{"--test-threads"}, false, "Argument to option 'test-threads' missing"},
        RefusalCase{{"-Z"}, false, "Argument to option 'Z' missing"},
        RefusalCase{{"--list=1"}, false, "Option 'list' does not take an argument"},
        RefusalCase{{"--list="}, false, "Option 'list' does not take an argument"},
        RefusalCase{{"--q=1"}, false, "Option 'q' does not take an argument"},
        RefusalCase{{"--exact", "--exact"}, false, "Option 'exact' given more than once"},
        RefusalCase{{"-q", "-q"}, false, "Option 'quiet' given more than once"},
        RefusalCase{{"-q", "--quiet"}, false, "Option 'quiet' given more than once"},
        RefusalCase{{"-Zunstable-options", "-Z", "x"}, false, "Option 'Z' given more than once"},
        // The first repeated option in table order is named, not the first seen.
        RefusalCase{{"--list", "--list", "--ignored", "--ignored"},
                    false,
                    "Option 'ignored' given more than once"},
        // A scan failure wins over a later help.
        RefusalCase{{"--list=1", "--help"}, false, "Option 'list' does not take an argument"}));

// Values that fail once the splitting has succeeded. A leading plus is part of a number, so +0 is
// a zero and gets the message for zero, while a lone plus has no digit. 18446744073709551616 is 2
// to the power of 64, one more than a 64-bit count can hold. Cases with two mistakes fix the order
// of reading: the ignored clash, then the worker count, then the colour, then the format. The
// command line's own order plays no part in that.
INSTANTIATE_TEST_SUITE_P(
    Values, Refusals,
    testing::Values(
        RefusalCase{{"--test-threads", "0"}, false, "argument for --test-threads must not be 0"},
        RefusalCase{{"--test-threads=+0"}, false, "argument for --test-threads must not be 0"},
        RefusalCase{{"--test-threads", "-1"},
                    false,
                    "argument for --test-threads must be a number > 0 (error: invalid digit "
                    "found in string)"},
        RefusalCase{{"--test-threads="},
                    false,
                    "argument for --test-threads must be a number > 0 (error: cannot parse "
                    "integer from empty string)"},
        RefusalCase{{"--test-threads", "+"},
                    false,
                    "argument for --test-threads must be a number > 0 (error: invalid digit "
                    "found in string)"},
        RefusalCase{{"--test-threads", " 4"},
                    false,
                    "argument for --test-threads must be a number > 0 (error: invalid digit "
                    "found in string)"},
        RefusalCase{{"--test-threads", "18446744073709551616"},
                    false,
                    "argument for --test-threads must be a number > 0 (error: number too large "
                    "to fit in target type)"},
        RefusalCase{{"--color", "sometimes"},
                    false,
                    "argument for --color must be auto, always, or never (was sometimes)"},
        RefusalCase{
            {"--color="}, false, "argument for --color must be auto, always, or never (was )"},
        RefusalCase{{"--color", "Always"},
                    false,
                    "argument for --color must be auto, always, or never (was Always)"},
        RefusalCase{{"--format", "xml"},
                    false,
                    "argument for --format must be pretty, terse, json or junit (was xml)"},
        RefusalCase{{"--ignored", "--include-ignored"},
                    false,
                    "the options --include-ignored and --ignored are mutually exclusive"},
        // Interpretation order: the ignored clash comes before the worker count.
        RefusalCase{{"--test-threads", "0", "--ignored", "--include-ignored"},
                    false,
                    "the options --include-ignored and --ignored are mutually exclusive"},
        RefusalCase{{"--color", "x", "--test-threads", "0"},
                    false,
                    "argument for --test-threads must not be 0"},
        RefusalCase{{"--format", "x", "--color", "y"},
                    false,
                    "argument for --color must be auto, always, or never (was y)"}));

// Each half of the gate is tried without the other: -Z unstable-options without the marker is
// refused, and so is junit with the marker but without -Z. The check of -Z comes before gated
// flags and values, so --shuffle and a bad colour beside it go unmentioned. A closed gate also
// hides a bad seed: with --shuffle-seed x and --shuffle, the flag is named. With the gate open, -3
// is taken as the seed's value, not as an option, and fails as a number.
INSTANTIATE_TEST_SUITE_P(
    Gate, Refusals,
    testing::Values(
        RefusalCase{{"-Z", "unstable-options"},
                    false,
                    "the option `Z` is only accepted on development builds of the toolchain"},
        RefusalCase{{"--shuffle", "-Zunstable-options", "--color=x"},
                    false,
                    "the option `Z` is only accepted on development builds of the toolchain"},
        RefusalCase{{"-Z", "stable"}, true, "Unrecognized option to `Z`"},
        RefusalCase{{"--format", "json"}, false, "The \"json\" format" + kGatedTail},
        RefusalCase{{"--format=junit"}, true, "The \"junit\" format" + kGatedTail},
        RefusalCase{
            {"--force-run-in-process"}, false, "The \"force-run-in-process\" flag" + kGatedTail},
        RefusalCase{
            {"--exclude-should-panic"}, false, "The \"exclude-should-panic\" flag" + kGatedTail},
        RefusalCase{{"--fail-fast"}, false, "The \"fail-fast\" flag" + kGatedTail},
        RefusalCase{{"--report-time"}, false, "The \"report-time\" flag" + kGatedTail},
        RefusalCase{{"--ensure-time"}, false, "The \"ensure-time\" flag" + kGatedTail},
        RefusalCase{{"--shuffle"}, false, "The \"shuffle\" flag" + kGatedTail},
        RefusalCase{{"--shuffle-seed", "1"}, false, "The \"shuffle-seed\" option" + kGatedTail},
        // Gated flags are refused in a fixed order, whatever the command-line order.
        RefusalCase{{"--ensure-time", "--fail-fast"}, false, "The \"fail-fast\" flag" + kGatedTail},
        RefusalCase{
            {"--shuffle-seed", "x", "--shuffle"}, false, "The \"shuffle\" flag" + kGatedTail},
        // A gated format is refused where the format is read: after the gated
        // options, the ignored clash and the colour.
        RefusalCase{
            {"--format", "junit", "--report-time"}, false, "The \"report-time\" flag" + kGatedTail},
        RefusalCase{{"--format", "json", "--ignored", "--include-ignored"},
                    false,
                    "the options --include-ignored and --ignored are mutually exclusive"},
        RefusalCase{{"--format", "json", "--color", "x"},
                    false,
                    "argument for --color must be auto, always, or never (was x)"},
        RefusalCase{{"-Zunstable-options", "--shuffle-seed", "-3"},
                    true,
                    "argument for --shuffle-seed must be a number (error: invalid digit found in "
                    "string)"}));

// One command line that must be accepted. The label becomes part of the test's name, so it must be
// unique in the table and use only letters, digits and underscores.
struct AcceptedCase {
  std::string label;
  std::vector<std::string> args;
  // Checks only the fields that the case is about.
  std::function<void(const RunOptions&)> expect;
};

// This fixture has the same name as the parser's result type, so that type has to be written as
// runner::Accepted in this file.
class Accepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, GiveTheOptions) {
  const AcceptedCase& c = GetParam();
  // The marker is set for the whole table, so a case opens the gate just by adding -Z
  // unstable-options.
  EnvironmentScope env{{runner::kBootstrapMarkerVariable, ""}};
  const auto outcome = parse(c.args);
  const auto* accepted = std::get_if<runner::Accepted>(&outcome);
  // Comes before the null check so that an unexpected refusal is reported with its message; FAIL
  // also ends the test here.
  if (const auto* refusal = std::get_if<Refusal>(&outcome)) FAIL() << refusal->message;
  ASSERT_NE(accepted, nullptr);
  // A warning must accompany a log path and appear in no other case, so the whole table checks
  // this and not only the logfile case.
  EXPECT_EQ(accepted->warning.has_value(), accepted->options.log_path.has_value());
  c.expect(accepted->options);
}

INSTANTIATE_TEST_SUITE_P(
    Interpretation, Accepted,
    testing::Values(
        AcceptedCase{"defaults",
                     {},
                     [](const RunOptions& o) {
                       EXPECT_FALSE(o.list_only);
                       EXPECT_TRUE(o.name_filters.empty());
                       EXPECT_TRUE(o.run_checks);
                       EXPECT_FALSE(o.run_benchmarks);
                       EXPECT_FALSE(o.no_capture);
                       EXPECT_EQ(o.format->name, "pretty");
                       EXPECT_EQ(o.color, runner::ColorMode::Auto);
                       EXPECT_EQ(o.ignored_mode, runner::IgnoredMode::Normal);
                       EXPECT_FALSE(o.worker_count.has_value());
                       EXPECT_FALSE(o.shuffle);
                       EXPECT_FALSE(o.shuffle_seed.has_value());
                       EXPECT_FALSE(o.time_limits.has_value());
                       EXPECT_FALSE(o.log_path.has_value());
                     }},
        AcceptedCase{"logfile",
                     {"--logfile", "run.log", "--list"},
                     [](const RunOptions& o) {
                       EXPECT_EQ(o.log_path, "run.log");
                       EXPECT_TRUE(o.list_only);
                     }},
        AcceptedCase{"threads_plus",
                     {"--test-threads=+4"},
                     [](const RunOptions& o) { EXPECT_EQ(o.worker_count, 4u); }},
        AcceptedCase{"threads_max",
                     {"--test-threads", "18446744073709551615"},
                     [](const RunOptions& o) { EXPECT_EQ(o.worker_count, 18446744073709551615u); }},
        AcceptedCase{"quiet_is_terse",
                     {"-q"},
                     [](const RunOptions& o) { EXPECT_EQ(o.format->name, "terse"); }},
        AcceptedCase{"format_wins_over_quiet",
                     {"-q", "--format", "pretty"},
                     [](const RunOptions& o) { EXPECT_EQ(o.format->name, "pretty"); }},
        AcceptedCase{"json_with_gate",
                     {"-Zunstable-options", "--format=json"},
                     [](const RunOptions& o) { EXPECT_EQ(o.format->name, "json"); }},
        AcceptedCase{"junit_in_short_group",
                     {"-qZunstable-options", "--format", "junit"},
                     [](const RunOptions& o) { EXPECT_EQ(o.format->name, "junit"); }},
        AcceptedCase{"color_never",
                     {"--color", "never"},
                     [](const RunOptions& o) { EXPECT_EQ(o.color, runner::ColorMode::Never); }},
        AcceptedCase{"skip_repeats",
                     {"--skip", "a", "--skip=b", "--skip", "--list"},
                     [](const RunOptions& o) {
                       EXPECT_EQ(o.skip_patterns, (std::vector<std::string>{"a", "b", "--list"}));
                       EXPECT_FALSE(o.list_only);
                     }},
        AcceptedCase{"both_no_capture_spellings",
                     {"--nocapture", "--no-capture"},
                     [](const RunOptions& o) { EXPECT_TRUE(o.no_capture); }},
        AcceptedCase{
            "double_dash_ends_scan",
            {"x", "--", "--list", "-q", "--"},
            [](const RunOptions& o) {
              EXPECT_EQ(o.name_filters, (std::vector<std::string>{"x", "--list", "-q", "--"}));
              EXPECT_FALSE(o.list_only);
              EXPECT_EQ(o.format->name, "pretty");
            }},
        AcceptedCase{"lone_dash_and_empty_are_filters",
                     {"-", "", "--exact"},
                     [](const RunOptions& o) {
                       EXPECT_EQ(o.name_filters, (std::vector<std::string>{"-", ""}));
                       EXPECT_TRUE(o.exact);
                     }},
        AcceptedCase{"bench_alone",
                     {"--bench"},
                     [](const RunOptions& o) {
                       EXPECT_TRUE(o.run_benchmarks);
                       EXPECT_FALSE(o.run_checks);
                     }},
        AcceptedCase{"bench_and_test",
                     {"--test", "--bench"},
                     [](const RunOptions& o) {
                       EXPECT_TRUE(o.run_benchmarks);
                       EXPECT_TRUE(o.run_checks);
                     }},
        AcceptedCase{"ignored_modes",
                     {"--include-ignored", "--list", "--show-output"},
                     [](const RunOptions& o) {
                       EXPECT_EQ(o.ignored_mode, runner::IgnoredMode::Include);
                       EXPECT_TRUE(o.list_only);
                       EXPECT_TRUE(o.show_output);
                     }},
        AcceptedCase{"gated_flags_with_gate",
                     {"-Z", "unstable-options", "--fail-fast", "--force-run-in-process",
                      "--exclude-should-panic", "--shuffle", "--shuffle-seed", "+42"},
                     [](const RunOptions& o) {
                       EXPECT_TRUE(o.fail_fast);
                       EXPECT_TRUE(o.force_in_process);
                       EXPECT_TRUE(o.exclude_should_fail);
                       EXPECT_TRUE(o.shuffle);
                       EXPECT_EQ(o.shuffle_seed, 42u);
                     }},
        AcceptedCase{"report_time_defaults",
                     {"-Zunstable-options", "--report-time"},
                     [](const RunOptions& o) {
                       ASSERT_TRUE(o.time_limits.has_value());
                       EXPECT_FALSE(o.time_limits->treat_excess_as_failure);
                       EXPECT_EQ(o.time_limits->unit.warn.count(), 50);
                       EXPECT_EQ(o.time_limits->integration.critical.count(), 1000);
                     }},
        AcceptedCase{"ensure_time_flag",
                     {"-Zunstable-options", "--ensure-time"},
                     [](const RunOptions& o) {
                       ASSERT_TRUE(o.time_limits.has_value());
                       EXPECT_TRUE(o.time_limits->treat_excess_as_failure);
                     }}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return info.param.label; });

// Help is answered after the splitting but before values and the gate are looked at. So
// --color=bogus and an ungated json format don't prevent it, whereas an unknown option or --list=1
// does, as the Scan table shows.
TEST(Help, ShownDespiteBadValuesAndInAnySpelling) {
  EnvironmentScope env;
  // The loop keeps the temporary list alive until its last pass, so the reference to each entry
  // stays valid.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"},
                                             {"--help"},
                                             {"--h"},
                                             {"--help", "--color=bogus"},
                                             {"-qh"},
                                             {"--format", "json", "-h"}}) {
    const auto outcome = parse(args);
    const auto* help = std::get_if<runner::Help>(&outcome);
    // The first spelling that gives no help ends the test, since the pointer is used on the next
    // line.
    ASSERT_NE(help, nullptr) << args.front();
    EXPECT_EQ(help->text, runner::help_text("prog")) << args.front();
  }
}

TEST(Help, NamesTheProgramAsInvoked) {
  // Calls the parser directly, because the parse helper would put its own program name in front.
  const std::vector<std::string> invoked{"bin/new_alarm_intake.exe", "--help"};
  const auto outcome = runner::parse_run_options(invoked);
  ASSERT_TRUE(std::holds_alternative<runner::Help>(outcome));
  // The directory and the suffix stay in the usage line; the name isn't shortened to its last
  // part.
  EXPECT_EQ(std::get<runner::Help>(outcome).text, runner::help_text("bin/new_alarm_intake.exe"));
}

TEST(Environment, NoCaptureVariableWhenNoFlag) {
  struct Case {
    std::string value;
    bool no_capture;
  };
  // Only the exact text 0 leaves capturing on. The word false and an empty value both count as set
  // and switch it off.
  for (const Case& c : {Case{"0", false}, Case{"false", true}, Case{"", true}, Case{"1", true}}) {
    // A new scope for each pass, so a value is in place just for its own parse.
    EnvironmentScope env{{runner::kNoCaptureVariable, c.value}};
    const auto outcome = parse({});
    ASSERT_TRUE(std::holds_alternative<runner::Accepted>(outcome));
    EXPECT_EQ(std::get<runner::Accepted>(outcome).options.no_capture, c.no_capture)
        << '"' << c.value << '"';
  }
}

// Gated flags are refused when the gate is closed, but the matching variables are passed over
// silently, so a leftover setting can't stop an ordinary run.
TEST(Environment, ShuffleVariablesOnlyWithTheGate) {
  EnvironmentScope env{{runner::kShuffleVariable, "1"}, {runner::kShuffleSeedVariable, "7"}};
  const auto closed = parse({});
  ASSERT_TRUE(std::holds_alternative<runner::Accepted>(closed));
  EXPECT_FALSE(std::get<runner::Accepted>(closed).options.shuffle);
  EXPECT_FALSE(std::get<runner::Accepted>(closed).options.shuffle_seed.has_value());

  // Added while the first scope is still open, so both shuffle variables stay set for the parses
  // that follow.
  intake_test::set_variable(runner::kBootstrapMarkerVariable, "");
  const auto open = parse({"-Zunstable-options"});
  ASSERT_TRUE(std::holds_alternative<runner::Accepted>(open));
  EXPECT_TRUE(std::get<runner::Accepted>(open).options.shuffle);
  EXPECT_EQ(std::get<runner::Accepted>(open).options.shuffle_seed, 7u);

  // The command line wins over the variables.
  const auto given = parse({"-Zunstable-options", "--shuffle-seed=9"});
  // std::get throws if the parse was refused, so a wrong outcome fails the test here even without
  // an assertion.
  EXPECT_EQ(std::get<runner::Accepted>(given).options.shuffle_seed, 9u);
}

TEST(Environment, ShuffleVariableZeroIsOff) {
  // The marker has a value here and is empty elsewhere; the gate opens either way. The gate has to
  // be open, or shuffle would stay off whatever its variable held.
  EnvironmentScope env{{runner::kBootstrapMarkerVariable, "x"}, {runner::kShuffleVariable, "0"}};
  const auto outcome = parse({"-Zunstable-options"});
  ASSERT_TRUE(std::holds_alternative<runner::Accepted>(outcome));
  EXPECT_FALSE(std::get<runner::Accepted>(outcome).options.shuffle);
}

TEST(Environment, MalformedSeedVariableEndsTheParseOnlyWhenRead) {
  EnvironmentScope env{{runner::kBootstrapMarkerVariable, ""},
                       {runner::kShuffleSeedVariable, "nope"}};
  const auto ended = parse({"-Zunstable-options"});
  ASSERT_TRUE(std::holds_alternative<runner::AbruptEnd>(ended))
      << "the malformed seed variable was accepted";
  EXPECT_EQ(std::get<runner::AbruptEnd>(ended).failure.message,
            "INTAKE_SHUFFLE_SEED is `nope`, should be a number.");
  EXPECT_TRUE(
      std::holds_alternative<runner::Accepted>(parse({"-Zunstable-options", "--shuffle-seed=1"})));
  EXPECT_TRUE(std::holds_alternative<runner::Accepted>(parse({})));
  // A refusal ends the parse before the variable would be read.
  EXPECT_TRUE(std::holds_alternative<Refusal>(parse({"-Z", "stable"})));
}

}  // namespace
