// The JUnit XML document of --format junit.
#pragma once

#include <memory>

#include "report_form.hpp"

namespace runner {

// The declaration when the run begins; the rest of the document, in one
// write, when it ends. Checks of the unit kind get the class name "unit",
// integration checks "integration", documentation examples "doctest", and
// any other kind "test"; the case name is the check's full name.
// make_junit_report writes to standard output; this one to `write`.
std::unique_ptr<ReportForm> make_junit_report(const FormSettings& settings, ReportWriter write);

}  // namespace runner
