// The console report: pretty and terse forms, with colour.
#pragma once

#include <memory>
#include <optional>

#include "colour.hpp"
#include "options.hpp"
#include "report_form.hpp"

namespace runner {

// Where the console report goes: standard output, with the colour decision
// and terminal of the process.
std::unique_ptr<ReportForm> make_console_report(const RunOptions& options, bool several_workers);

// Where a console report writes, and with which colours (none when the
// colour flag is off).
struct ConsoleOutput {
  ReportWriter write;
  std::optional<Terminal> colours;
};

std::unique_ptr<ReportForm> make_console_report(const RunOptions& options, bool several_workers,
                                                ConsoleOutput output);

}  // namespace runner
