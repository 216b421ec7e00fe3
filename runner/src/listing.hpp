// --list: the selected checks driven through the chosen form's listing
// moments. Nothing runs and nothing is shuffled.
#pragma once

#include "options.hpp"
#include "platform/error.hpp"
#include "runner/check.hpp"

namespace runner {

// Writes the listing to standard output, entry by entry, and to the log file
// when one is asked for. The first failed write or a log file that cannot be
// created ends it with that error.
platform::Result<void> list_checks(const RunOptions& options, CheckTable table);

}  // namespace runner
