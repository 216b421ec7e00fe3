// The run engine: runs the selected checks on worker threads and drives the
// chosen report form. Returns the process exit status (0 or 101).
#pragma once

#include "runner/check.hpp"
#include "runner/options.hpp"

namespace runner {

int run_checks(const RunOptions& options, CheckTable table);

}  // namespace runner
