#include "settings.hpp"

#include <source_location>
#include <string>
#include <utility>

#include "option_number.hpp"
#include "platform/environment.hpp"
#include "platform/thread.hpp"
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

}  // namespace runner
