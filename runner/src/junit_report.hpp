// The JUnit XML document of --format junit.
#pragma once

#include <memory>

#include "options.hpp"
#include "report_form.hpp"

namespace runner {

// The declaration when the run begins; the rest of the document, in one
// write, when it ends. Checks of the unit kind get the class name "unit",
// integration checks "integration", documentation examples "doctest", and
// any other kind "test"; the case name is the check's full name.
std::unique_ptr<ReportForm> make_junit_report(const RunOptions& options);
std::unique_ptr<ReportForm> make_junit_report(const RunOptions& options, ReportWriter write);

}  // namespace runner
