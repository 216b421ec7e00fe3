// The process's arguments as UTF-8 text, the program name first. On Windows
// they come from the UTF-16 command line, split the way the C runtime splits
// it, so that text outside the ANSI code page arrives intact.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// Splits a Windows command line as the C runtime does for argv: the program
// name ends at the first space or tab, or at the closing quote when it starts
// with one; later arguments follow the backslash-and-quote rules (2n
// backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n
// and a literal quote, "" inside quotes is a literal quote).
std::vector<std::u16string> split_command_line(std::u16string_view line);

// The argument at `index` as UTF-8; an unpaired surrogate makes it invalid.
Result<std::string, InvalidArgument> utf16_argument(std::u16string_view units, std::size_t index);

}  // namespace platform
