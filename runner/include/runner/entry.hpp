// The runner's entry for a static table of checks: parses the command line
// and the environment, then shows help, refuses, lists or runs. Returns the
// process exit status.
#pragma once

#include "runner/check.hpp"

namespace runner {

int run_main(int argc, char** argv, CheckTable table);

}  // namespace runner
