// The console report: pretty and terse forms, with colour.
#pragma once

#include <memory>
#include <optional>

#include "colour.hpp"
#include "report_form.hpp"

namespace runner {

enum class ConsoleForm { Pretty, Terse };

// Where a console report writes, and with which colours (none when the
// colour flag is off).
struct ConsoleOutput {
  ReportWriter write;
  std::optional<Terminal> colours;
};

// The form writing to `output`. make_pretty_report and make_terse_report
// write to standard output, with the colour decision and terminal of the
// process.
std::unique_ptr<ReportForm> make_console_report(ConsoleForm form, const FormSettings& settings,
                                                ConsoleOutput output);

}  // namespace runner
