// The console report: pretty and terse forms, with colour.
#pragma once

#include <memory>

#include "runner/options.hpp"
#include "runner/report_form.hpp"

namespace runner {

std::unique_ptr<ReportForm> make_console_report(const RunOptions& options, bool several_workers);

}  // namespace runner
