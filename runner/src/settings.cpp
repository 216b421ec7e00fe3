#include "settings.hpp"

#include <algorithm>
#include <source_location>
#include <string>
#include <utility>

#include "bazel_protocol.hpp"
#include "option_number.hpp"
#include "platform/environment.hpp"
#include "platform/text.hpp"
#include "platform/thread.hpp"
#include "platform/utf8.hpp"
#include "runner/check.hpp"

namespace runner {

ThresholdPair TimeThresholds::for_kind(CheckKind kind) const {
  switch (kind) {
    case CheckKind::Unit:
      return unit;
    case CheckKind::Integration:
      return integration;
    case CheckKind::DocExample:
      return doc_example;
    case CheckKind::Other:
      break;
  }
  return {std::chrono::milliseconds(60'000), std::chrono::milliseconds(120'000)};
}

namespace {

// An absent variable leaves the switch off, while an empty value, "00" or "false" turns it on.
bool on_unless_zero(std::string_view variable) {
  const auto value = platform::env_text(variable);
  return value && *value != "0";
}

std::unexpected<CheckFailure> malformed(
    std::string message, std::source_location where = std::source_location::current()) {
  return std::unexpected(CheckFailure{std::move(message), FailureLocation::from(where)});
}

Setting<std::chrono::milliseconds> threshold_part(std::string_view variable,
                                                  std::string_view part) {
  const auto number = parse_option_number(part);
  if (!number.has_value()) {
    return malformed("Duration value in variable " + std::string(variable) +
                     " is expected to be a number, but got " + std::string(part));
  }
  return std::chrono::milliseconds(number.value());
}

Setting<ThresholdPair> threshold_pair(std::string_view variable, ThresholdPair fallback) {
  const auto value = platform::env_text(variable);
  if (!value) return fallback;
  const auto comma = value->find(',');
  if (comma == std::string::npos) {
    return malformed("Duration variable " + std::string(variable) +
                     " expected to have 2 numbers separated by comma, but got " + *value);
  }
  const std::string_view text = *value;
  ThresholdPair pair{};
  INTAKE_ASSIGN_OR_RETURN(pair.warn, threshold_part(variable, text.substr(0, comma)));
  INTAKE_ASSIGN_OR_RETURN(pair.critical, threshold_part(variable, text.substr(comma + 1)));
  if (pair.warn > pair.critical) {
    return malformed("Test execution warn time should be less or equal to the critical time");
  }
  return pair;
}

// The value as a refusal shows it: bytes that are not text as U+FFFD.
std::string shown(std::string_view variable, const platform::EnvValue& value) {
  return std::string(variable) + " is `" + platform::decode_lossy(std::string(value.value)) + "`";
}

// A set, non-empty value that is a number of seconds; nullopt when unset or
// empty.
platform::Result<std::optional<std::chrono::nanoseconds>, std::string> seconds_setting(
    std::string_view variable) {
  const std::optional<platform::EnvValue> value = platform::env_value(variable);
  if (!value || value->value.empty()) return std::nullopt;
  const auto seconds = value->is_text ? parse_seconds(value->value) : std::nullopt;
  if (!seconds) {
    return std::unexpected(shown(variable, *value) +
                           ", should be a number of seconds, such as 30 or 2.5.");
  }
  return seconds;
}

}  // namespace

bool bootstrap_marker_present() { return platform::env_text(kBootstrapMarkerVariable).has_value(); }

bool no_capture_from_environment() { return on_unless_zero(kNoCaptureVariable); }

bool shuffle_from_environment() { return on_unless_zero(kShuffleVariable); }

Setting<std::optional<std::uint64_t>> shuffle_seed_from_environment() {
  const auto value = platform::env_text(kShuffleSeedVariable);
  if (!value) return std::optional<std::uint64_t>{};
  const auto seed = parse_option_number(*value);
  if (!seed.has_value()) {
    return malformed(std::string(kShuffleSeedVariable) + " is `" + *value +
                     "`, should be a number.");
  }
  return std::optional<std::uint64_t>{seed.value()};
}

Setting<TimeThresholds> time_thresholds_from_environment(bool treat_excess_as_failure) {
  TimeThresholds thresholds;
  INTAKE_ASSIGN_OR_RETURN(thresholds.unit, threshold_pair(kUnitTimeVariable, thresholds.unit));
  INTAKE_ASSIGN_OR_RETURN(thresholds.integration,
                          threshold_pair(kIntegrationTimeVariable, thresholds.integration));
  INTAKE_ASSIGN_OR_RETURN(thresholds.doc_example,
                          threshold_pair(kDocExampleTimeVariable, thresholds.doc_example));
  thresholds.treat_excess_as_failure = treat_excess_as_failure;
  return thresholds;
}

Setting<std::uint64_t> environment_default_worker_count() {
  if (const auto value = platform::env_text(kWorkerCountVariable)) {
    const auto count = parse_option_number(*value);
    if (!count.has_value() || count.value() == 0) {
      return malformed(std::string(kWorkerCountVariable) + " is `" + *value +
                       "`, should be a positive integer.");
    }
    return count.value();
  }
  const std::uint64_t processors = platform::processor_count();
  return processors == 0 ? 1 : processors;
}

std::chrono::nanoseconds bazel_tool_time(std::chrono::nanoseconds test_timeout) {
  // Left for ending the tools (up to platform::kEndGrace), keeping what the
  // failed checks left and writing the JUnit file.
  const std::chrono::nanoseconds margin =
      std::max<std::chrono::nanoseconds>(std::chrono::seconds(3), test_timeout / 10);
  return test_timeout >= 2 * margin ? test_timeout - margin : test_timeout / 2;
}

platform::Result<ToolLimits, std::string> tool_limits_from_environment(
    std::chrono::steady_clock::time_point run_start) {
  ToolLimits limits;
  if (platform::env_present(kToolTimeoutVariable)) {
    INTAKE_ASSIGN_OR_RETURN(const auto length, seconds_setting(kToolTimeoutVariable));
    if (length && length->count() > 0) {
      limits.time = ToolTimeLimit{*length, *platform::env_text(kToolTimeoutVariable), std::nullopt};
    }
  } else {
    INTAKE_ASSIGN_OR_RETURN(const auto test_timeout, seconds_setting(kTestTimeoutVariable));
    if (test_timeout && test_timeout->count() > 0) {
      const std::chrono::nanoseconds length = bazel_tool_time(*test_timeout);
      limits.time = ToolTimeLimit{length, platform::seconds_text(length), run_start};
    }
  }
  const std::optional<platform::EnvValue> mib = platform::env_value(kToolOutputMibVariable);
  if (mib && !mib->value.empty()) {
    const auto number = mib->is_text ? parse_option_number(mib->value)
                                     : platform::Result<std::uint64_t, std::string>(0);
    if (!number.has_value() || number.value() == 0) {
      return std::unexpected(shown(kToolOutputMibVariable, *mib) +
                             ", should be a positive integer.");
    }
    limits.output_mib = number.value();
  }
  return limits;
}

}  // namespace runner
