// The limits a check's tool runs are held to, from the run's settings:
// INTAKE_TOOL_TIMEOUT and INTAKE_TOOL_OUTPUT_MIB, and under a Bazel test
// without the first, a share of its TEST_TIMEOUT.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

inline constexpr std::string_view kToolTimeoutVariable = "INTAKE_TOOL_TIMEOUT";
inline constexpr std::string_view kToolOutputMibVariable = "INTAKE_TOOL_OUTPUT_MIB";

struct ToolTimeLimit {
  std::chrono::nanoseconds length{0};
  std::string seconds;  // the length as a failure message gives it: "30", "2.5"
  // Under a Bazel test the time counts from the run's start, so that the
  // whole run ends in time; otherwise from each tool's launch.
  std::optional<std::chrono::steady_clock::time_point> counted_from;

  // When a tool launched at `launch` must have finished.
  std::chrono::steady_clock::time_point deadline_for(
      std::chrono::steady_clock::time_point launch) const {
    return counted_from.value_or(launch) + length;
  }
};

inline constexpr std::uint64_t kDefaultToolOutputMib = 1024;

struct ToolLimits {
  std::optional<ToolTimeLimit> time;  // none: a tool may take as long as it takes
  // What each of standard output and standard error may hold, in MiB.
  std::uint64_t output_mib = kDefaultToolOutputMib;
};

// The limits of the check running on the calling thread; outside a check,
// no time limit and the default output limit.
ToolLimits current_tool_limits();

}  // namespace runner
