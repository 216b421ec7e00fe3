// The runner's options record, built once from the command line and the
// environment and read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bazel_protocol.hpp"
#include "report_form.hpp"
#include "runner/check.hpp"
#include "runner/tool_limits.hpp"
#include "settings.hpp"

namespace runner {

enum class IgnoredMode { Normal, Include, Only };

struct RunOptions {
  bool list_only = false;
  std::vector<std::string> name_filters;
  bool exact = false;
  std::vector<std::string> skip_patterns;
  IgnoredMode ignored_mode = IgnoredMode::Normal;
  bool exclude_should_fail = false;
  bool run_checks = true;
  bool run_benchmarks = false;
  std::optional<std::string> log_path;
  bool no_capture = false;
  ColorMode color = ColorMode::Auto;
  const ReportFormRow* format = &kReportForms[0];
  bool show_output = false;
  std::optional<std::uint64_t> worker_count;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  bool fail_fast = false;
  bool force_in_process = false;
  std::optional<TimeThresholds> time_limits;
  BazelProtocol bazel;  // from its variables, read with the other settings
  ToolLimits tool_limits;
};

// What a command line decides, for the entry to write out: help, with its
// text; a refusal, with its message; an abrupt end of the main thread, for a
// malformed environment value; or the options, and a warning to write before
// any other output when there is one.
struct Help {
  std::string text;
};
struct Refusal {
  std::string message;
};
struct AbruptEnd {
  CheckFailure failure;
};
struct Accepted {
  RunOptions options;
  std::optional<std::string> warning;
};
using ParseOutcome = std::variant<Help, Refusal, AbruptEnd, Accepted>;

// What the report form reads of the options.
FormSettings form_settings(const RunOptions& options, bool several_workers);

// `args` starts with the program name as invoked. Writes nothing. Reads the
// environment only for the settings the command line leaves open.
ParseOutcome parse_run_options(std::span<const std::string> args);

// The text --help writes, with `program` in its usage line.
std::string help_text(std::string_view program);

}  // namespace runner
