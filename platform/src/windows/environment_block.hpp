// The process environment as the system lists it.
#pragma once

#include <vector>

#include "command_line_rules.hpp"

namespace platform::windows {

// Every variable of this process, in the order of its environment block.
std::vector<WideEnvVar> process_environment();

}  // namespace platform::windows
