// The runner's environment variables and the settings read from them. Each is
// read only when the command line leaves the setting open; a value that is
// not valid text counts as absent. A malformed one gives the failure with
// which the main thread ends abruptly, its message naming the variable; a
// warn time above its critical time, which two variables make, gives one
// naming neither.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "runner/check.hpp"
#include "runner/tool_limits.hpp"

namespace runner {

inline constexpr std::string_view kBootstrapMarkerVariable = "INTAKE_DEV_BUILD";
inline constexpr std::string_view kNoCaptureVariable = "INTAKE_NO_CAPTURE";
inline constexpr std::string_view kShuffleVariable = "INTAKE_SHUFFLE";
inline constexpr std::string_view kShuffleSeedVariable = "INTAKE_SHUFFLE_SEED";
inline constexpr std::string_view kUnitTimeVariable = "INTAKE_TIME_UNIT";
inline constexpr std::string_view kIntegrationTimeVariable = "INTAKE_TIME_INTEGRATION";
inline constexpr std::string_view kDocExampleTimeVariable = "INTAKE_TIME_DOCTEST";
inline constexpr std::string_view kWorkerCountVariable = "INTAKE_TEST_THREADS";

// The time thresholds of --report-time and --ensure-time, per kind of check.
struct ThresholdPair {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

struct TimeThresholds {
  ThresholdPair unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  ThresholdPair integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  ThresholdPair doc_example{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  bool treat_excess_as_failure = false;  // --ensure-time

  // The pair for a kind of check; kinds without a class get 60 s / 120 s.
  ThresholdPair for_kind(CheckKind kind) const;
};

// The marker is present with any text value, an empty one included.
bool bootstrap_marker_present();

// On for any value other than exactly "0".
bool no_capture_from_environment();
bool shuffle_from_environment();

// A setting, or the failure of its malformed variable, placed where the
// value was judged.
template <class T>
using Setting = platform::Result<T, CheckFailure>;

Setting<std::optional<std::uint64_t>> shuffle_seed_from_environment();

// The three threshold pairs, read unit, integration, doc example in turn;
// an absent variable keeps the default pair.
Setting<TimeThresholds> time_thresholds_from_environment(bool treat_excess_as_failure);

// Workers for a run without --test-threads: the worker-count variable (at
// least 1), else the processor count, else 1.
Setting<std::uint64_t> environment_default_worker_count();

// The tool limits: INTAKE_TOOL_TIMEOUT in seconds (unset, empty or 0: none),
// else under a Bazel test a share of TEST_TIMEOUT counted from `run_start`;
// INTAKE_TOOL_OUTPUT_MIB, a positive whole number (unset or empty: the
// default). A malformed value gives the refusal message naming it.
platform::Result<ToolLimits, std::string> tool_limits_from_environment(
    std::chrono::steady_clock::time_point run_start);

// The share of a Bazel test's TEST_TIMEOUT its tools may take.
std::chrono::nanoseconds bazel_tool_time(std::chrono::nanoseconds test_timeout);

}  // namespace runner
