#include "runner/src/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/thread.hpp"
#include "tests/support/environment_scope.hpp"

namespace {

using intake_test::EnvironmentScope;

// The message of a setting's failure; a failure is a value, never thrown.
template <class T>
std::string failure_of(runner::Setting<T> (*read)()) {
  try {
    const runner::Setting<T> setting = read();
    return setting ? "<no failure>" : setting.error().message;
  } catch (...) {
    return "<thrown>";
  }
}

runner::Setting<runner::TimeThresholds> read_thresholds() {
  return runner::time_thresholds_from_environment(false);
}

struct ThresholdCase {
  std::string_view variable;
  std::string value;
  std::string failure;  // empty when accepted
};

class Thresholds : public testing::TestWithParam<ThresholdCase> {};

TEST_P(Thresholds, MalformedValuesEndAbruptly) {
  const auto& c = GetParam();
  EnvironmentScope env{{c.variable, c.value}};
  if (c.failure.empty()) {
    EXPECT_EQ(failure_of(read_thresholds), "<no failure>");
  } else {
    EXPECT_EQ(failure_of(read_thresholds), c.failure);
  }
}

// Equal warn and critical times are accepted, and so is a leading plus sign. The value is split at
// its first comma only, so "1,2,3" gives "1" and "2,3", and the second part is reported. In "a,b"
// both parts are bad and the first is named; in ",5" the first part is empty, so the message ends
// after "got ".
INSTANTIATE_TEST_SUITE_P(
    Values, Thresholds,
    testing::Values(
        ThresholdCase{runner::kIntegrationTimeVariable, "200,100",
                      "Test execution warn time should be less or equal to the critical time"},
        ThresholdCase{runner::kIntegrationTimeVariable, "100,100", ""},
        ThresholdCase{runner::kUnitTimeVariable, "+1,2", ""},
        ThresholdCase{runner::kUnitTimeVariable, "100",
                      "Duration variable INTAKE_TIME_UNIT expected to have 2 numbers separated "
                      "by comma, but got 100"},
        ThresholdCase{runner::kDocExampleTimeVariable, "a,b",
                      "Duration value in variable INTAKE_TIME_DOCTEST is expected to be a "
                      "number, but got a"},
        ThresholdCase{runner::kDocExampleTimeVariable, "1,2,3",
                      "Duration value in variable INTAKE_TIME_DOCTEST is expected to be a "
                      "number, but got 2,3"},
        ThresholdCase{runner::kUnitTimeVariable, ",5",
                      "Duration value in variable INTAKE_TIME_UNIT is expected to be a number, "
                      "but got "}));

TEST(Thresholds, VariablesSetTheirClassAndAbsentOnesKeepDefaults) {
  EnvironmentScope env{{runner::kUnitTimeVariable, "10,20"},
                       {runner::kDocExampleTimeVariable, "7,7"}};
  const runner::TimeThresholds t = runner::time_thresholds_from_environment(true).value();
  EXPECT_EQ(t.unit.warn.count(), 10);
  EXPECT_EQ(t.unit.critical.count(), 20);
  EXPECT_EQ(t.integration.warn.count(), 500);
  EXPECT_EQ(t.integration.critical.count(), 1000);
  EXPECT_EQ(t.doc_example.warn.count(), 7);
  EXPECT_TRUE(t.treat_excess_as_failure);
  EXPECT_EQ(t.for_kind(runner::CheckKind::Unit).critical.count(), 20);
  EXPECT_EQ(t.for_kind(runner::CheckKind::DocExample).warn.count(), 7);
  EXPECT_EQ(t.for_kind(runner::CheckKind::Other).warn.count(), 60'000);
  EXPECT_EQ(t.for_kind(runner::CheckKind::Other).critical.count(), 120'000);
}

TEST(Thresholds, ReadInClassOrder) {
  // Both values are malformed, but only the unit one is reported, because it is read first and its
  // failure ends the reading.
  EnvironmentScope env{{runner::kUnitTimeVariable, "x"}, {runner::kIntegrationTimeVariable, "y"}};
  EXPECT_EQ(failure_of(read_thresholds),
            "Duration variable INTAKE_TIME_UNIT expected to have 2 numbers separated by comma, "
            "but got x");
}

TEST(WorkerCount, VariableMustBeAPositiveNumber) {
  for (std::string value : {"0", "four", "", "-2", "18446744073709551616"}) {
    EnvironmentScope env{{runner::kWorkerCountVariable, value}};
    EXPECT_EQ(failure_of(runner::environment_default_worker_count),
              "INTAKE_TEST_THREADS is `" + value + "`, should be a positive integer.");
  }
  EnvironmentScope env{{runner::kWorkerCountVariable, "+3"}};
  EXPECT_EQ(runner::environment_default_worker_count().value(), 3u);
}

TEST(WorkerCount, ProcessorsWhenTheVariableIsAbsent) {
  EnvironmentScope env;
  const std::uint64_t processors = platform::processor_count();
  EXPECT_EQ(runner::environment_default_worker_count().value(), processors == 0 ? 1 : processors);
  EXPECT_GE(runner::environment_default_worker_count().value(), 1u);
}

TEST(ShuffleSeedVariable, NumberSyntax) {
  {
    EnvironmentScope env{{runner::kShuffleSeedVariable, "+18446744073709551615"}};
    EXPECT_EQ(runner::shuffle_seed_from_environment().value(), 18446744073709551615u);
  }
  {
    EnvironmentScope env{{runner::kShuffleSeedVariable, "1 "}};
    EXPECT_EQ(failure_of(runner::shuffle_seed_from_environment),
              "INTAKE_SHUFFLE_SEED is `1 `, should be a number.");
  }
  EnvironmentScope env;
  EXPECT_FALSE(runner::shuffle_seed_from_environment().value().has_value());
}

// The tool limits as the variables give them: the time limit's length in
// milliseconds and its text, whether it counts from the run's start (the
// Bazel default), and the output limit; or the refusal.
TEST(ToolLimits, VariablesGiveTheLimitsOrTheRefusal) {
  using namespace std::chrono_literals;
  struct Case {
    std::vector<std::pair<std::string_view, std::string>> env;
    std::optional<std::chrono::milliseconds> length;
    std::string seconds;
    bool from_run_start = false;
    std::uint64_t output_mib = runner::kDefaultToolOutputMib;
  };
  const std::string seconds_refusal = ", should be a number of seconds, such as 30 or 2.5.";
  const std::vector<Case> cases{
      {{}, std::nullopt, ""},
      {{{runner::kToolTimeoutVariable, ""}}, std::nullopt, ""},
      {{{runner::kToolTimeoutVariable, "0"}}, std::nullopt, ""},
      {{{runner::kToolTimeoutVariable, "0.000"}}, std::nullopt, ""},
      {{{runner::kToolTimeoutVariable, "30"}}, 30s, "30"},
      {{{runner::kToolTimeoutVariable, "2.5"}}, 2500ms, "2.5"},
      {{{runner::kToolTimeoutVariable, "007.250"}}, 7250ms, "007.250"},
      {{{runner::kToolTimeoutVariable, "1000000000"}}, 1'000'000'000s, "1000000000"},
      // Bazel's time limit gives the default, and an explicit value, even
      // "no limit", replaces it.
      {{{runner::kTestTimeoutVariable, "60"}}, 54s, "54", true},
      {{{runner::kTestTimeoutVariable, "10"}}, 7s, "7", true},
      {{{runner::kTestTimeoutVariable, "5"}}, 2500ms, "2.5", true},
      {{{runner::kTestTimeoutVariable, "300"}}, 270s, "270", true},
      {{{runner::kTestTimeoutVariable, "60"}, {runner::kToolTimeoutVariable, "9"}}, 9s, "9"},
      {{{runner::kTestTimeoutVariable, "60"}, {runner::kToolTimeoutVariable, "0"}},
       std::nullopt,
       ""},
      {{{runner::kToolOutputMibVariable, "1"}}, std::nullopt, "", false, 1},
      {{{runner::kToolOutputMibVariable, "+20"}}, std::nullopt, "", false, 20},
      {{{runner::kToolOutputMibVariable, ""}}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EnvironmentScope env;
    for (const auto& [name, value] : c.env) intake_test::set_variable(name, value);
    const auto before = std::chrono::steady_clock::now();
    const auto limits = runner::tool_limits_from_environment(before);
    ASSERT_TRUE(limits.has_value()) << limits.error();
    const std::string shown = testing::PrintToString(c.env);
    EXPECT_EQ(limits->time.has_value(), c.length.has_value()) << shown;
    if (limits->time && c.length) {
      EXPECT_EQ(limits->time->length, *c.length) << shown;
      EXPECT_EQ(limits->time->seconds, c.seconds) << shown;
      EXPECT_EQ(limits->time->counted_from == before, c.from_run_start) << shown;
    }
    EXPECT_EQ(limits->output_mib, c.output_mib) << shown;
  }
  const std::vector<std::pair<std::pair<std::string_view, std::string>, std::string>> refused{
      {{runner::kToolTimeoutVariable, "abc"}, "INTAKE_TOOL_TIMEOUT is `abc`" + seconds_refusal},
      {{runner::kToolTimeoutVariable, "-1"}, "INTAKE_TOOL_TIMEOUT is `-1`" + seconds_refusal},
      {{runner::kToolTimeoutVariable, "1e3"}, "INTAKE_TOOL_TIMEOUT is `1e3`" + seconds_refusal},
      {{runner::kToolTimeoutVariable, "2."}, "INTAKE_TOOL_TIMEOUT is `2.`" + seconds_refusal},
      {{runner::kToolTimeoutVariable, ".5"}, "INTAKE_TOOL_TIMEOUT is `.5`" + seconds_refusal},
      {{runner::kToolTimeoutVariable, " 5"}, "INTAKE_TOOL_TIMEOUT is ` 5`" + seconds_refusal},
      {{runner::kToolTimeoutVariable, "5s"}, "INTAKE_TOOL_TIMEOUT is `5s`" + seconds_refusal},
      {{runner::kToolTimeoutVariable, "1000000001"},
       "INTAKE_TOOL_TIMEOUT is `1000000001`" + seconds_refusal},
      {{runner::kTestTimeoutVariable, "soon"}, "TEST_TIMEOUT is `soon`" + seconds_refusal},
      {{runner::kToolOutputMibVariable, "0"},
       "INTAKE_TOOL_OUTPUT_MIB is `0`, should be a positive integer."},
      {{runner::kToolOutputMibVariable, "1.5"},
       "INTAKE_TOOL_OUTPUT_MIB is `1.5`, should be a positive integer."},
  };
  for (const auto& [variable, refusal] : refused) {
    EnvironmentScope env{variable};
    const auto limits = runner::tool_limits_from_environment(std::chrono::steady_clock::now());
    ASSERT_FALSE(limits.has_value()) << variable.second;
    EXPECT_EQ(limits.error(), refusal);
  }
}

TEST(BootstrapMarker, PresentEvenWhenEmpty) {
  {
    // Only the presence of the variable counts; its value is not looked at.
    EnvironmentScope env{{runner::kBootstrapMarkerVariable, ""}};
    EXPECT_TRUE(runner::bootstrap_marker_present());
  }
  EnvironmentScope env;
  EXPECT_FALSE(runner::bootstrap_marker_present());
}

}  // namespace
