// The run engine: runs the selected checks on worker threads and drives the
// chosen report form. Returns the process exit status: 0 when the run passed
// (run_passed) and no check's notice failed it, else 101.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "options.hpp"
#include "report_form.hpp"
#include "runner/check.hpp"

namespace runner {

// The exit status of a run in which a check failed, and of every other way
// the runner gives up: a refused command line, an output failure, an abrupt
// end of its own thread.
inline constexpr int kFailureStatus = 101;

int run_checks(const RunOptions& options, CheckTable table);

// Makes the run's report form, as a row of kReportForms does.
using ReportFormFactory = std::function<std::unique_ptr<ReportForm>(const FormSettings& settings)>;

// run_checks with the report form and the running-long limit given by the
// caller. Tests use it to watch the report moments and to shorten the limit;
// run_checks itself always uses the chosen row's maker and kRunningLongAfter.
int run_checks_with(const RunOptions& options, CheckTable table, const ReportFormFactory& make_form,
                    std::chrono::milliseconds running_long_after);

}  // namespace runner
