// The JUnit XML document of --format junit.
#pragma once

#include <memory>

#include "runner/options.hpp"
#include "runner/report_form.hpp"

namespace runner {

std::unique_ptr<ReportForm> make_junit_report(const RunOptions& options);

}  // namespace runner
