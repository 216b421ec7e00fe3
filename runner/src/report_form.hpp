// The report forms: the moments through which the run engine and the listing
// drive a form, the settings a form is made with, and the table of the forms
// that --format chooses from. Every call comes from the runner's own thread;
// a failed write is returned and ends the run or the listing as an output
// failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/error.hpp"
#include "run_state.hpp"
#include "runner/check.hpp"
#include "settings.hpp"

namespace runner {

// Where a form's text goes: standard output in a run, a buffer in tests.
// Each call is one write.
using ReportWriter = std::function<platform::Result<void>(std::string_view)>;

// --color: whether the console forms colour (colour_enabled).
enum class ColorMode { Auto, Always, Never };

// What a form reads of the run's options.
struct FormSettings {
  bool show_output = false;                   // --show-output
  std::optional<TimeThresholds> time_limits;  // --report-time or --ensure-time
  ColorMode color = ColorMode::Auto;
  bool capture = true;  // the checks' output is captured
  bool several_workers = false;
};

// How long a check runs before the running-long notice in a parallel run.
inline constexpr std::chrono::milliseconds kRunningLongAfter = std::chrono::seconds(60);

// What a listing counted: entries listed as checks, benchmarks, and the
// ignored among both.
struct ListingCounts {
  std::uint64_t checks = 0;
  std::uint64_t benchmarks = 0;
  std::uint64_t ignored = 0;
};

class ReportForm {
 public:
  virtual ~ReportForm() = default;

  // A run.
  virtual platform::Result<void> run_begins(std::uint64_t selected_total,
                                            std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual platform::Result<void> check_handed_to_worker(const CheckDescriptor& check) = 0;
  virtual platform::Result<void> check_running_long(const CheckDescriptor& check) = 0;
  // `state` is the run state before this check is counted.
  virtual platform::Result<void> check_finished(const CompletedCheck& check,
                                                const RunState& state) = 0;
  // The verdict is the engine's (run_passed); a form only shows it.
  virtual platform::Result<void> run_ends(const RunState& state) = 0;

  // A listing (--list): nothing runs.
  virtual platform::Result<void> listing_begins() = 0;
  // `kind_word` is "test" or "benchmark" (kind_word of the selection).
  virtual platform::Result<void> check_listed(const CheckDescriptor& check,
                                              std::string_view kind_word, bool ignored) = 0;
  virtual platform::Result<void> listing_ends(const ListingCounts& counts) = 0;
};

// A form that drives `form` and then `copy` through every moment, as when a
// second form is also written to a file. The first failed write stops it.
std::unique_ptr<ReportForm> also_report_to(std::unique_ptr<ReportForm> form,
                                           std::unique_ptr<ReportForm> copy);

// Makes a form that writes to standard output.
using ReportFormMaker = std::unique_ptr<ReportForm> (*)(const FormSettings& settings);

// A form --format can choose: its name, whether it is gated (accepted only
// with `-Z unstable-options`), its line in the help, and its maker, defined
// in the form's own file.
struct ReportFormRow {
  std::string_view name;
  bool gated = false;
  std::string_view help_line;
  ReportFormMaker make = nullptr;
};

std::unique_ptr<ReportForm> make_pretty_report(const FormSettings& settings);
std::unique_ptr<ReportForm> make_terse_report(const FormSettings& settings);
std::unique_ptr<ReportForm> make_json_report(const FormSettings& settings);
std::unique_ptr<ReportForm> make_junit_report(const FormSettings& settings);

// The forms in the order the help and the refusals list them; the first is
// the default.
inline constexpr ReportFormRow kReportForms[] = {
    {"pretty", false, "Print verbose output", make_pretty_report},
    {"terse", false, "Display one character per test", make_terse_report},
    {"json", true, "Output a json document", make_json_report},
    {"junit", true, "Output a JUnit document", make_junit_report},
};

}  // namespace runner
