// The process's arguments as UTF-8 text, the program name first. On Windows
// they come from the UTF-16 command line, split the way the C runtime splits
// it, so that text outside the ANSI code page arrives intact.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace platform {

// An argument that is not valid text (ill-formed UTF-8 on POSIX, an unpaired
// surrogate on Windows).
struct InvalidArgument {
  std::size_t index = 0;
  // The argument as a debug form shows it: in double quotes, with each
  // offending unit escaped ("\xff" for a byte, "\u{d800}" for a surrogate).
  std::string quoted;
};

// argc/argv are what main received; Windows reads its own command line instead.
Result<std::vector<std::string>, InvalidArgument> process_arguments(int argc, char** argv);

}  // namespace platform
