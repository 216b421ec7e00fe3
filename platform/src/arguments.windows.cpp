/*
 * Takes the arguments from the process's UTF-16 command line instead of argv, splits it and
 * converts each part to UTF-8; the first failed conversion ends the call with its error.
 */
#include "platform/arguments.hpp"

#include <windows.h>

#include "command_line_rules.hpp"
#include "windows/wide.hpp"

namespace platform {

Result<std::vector<std::string>, InvalidArgument> process_arguments(int, char**) {
  const std::u16string_view units = windows::as_utf16(GetCommandLineW());
  std::vector<std::string> arguments;
  const auto split = split_command_line(units);
  for (std::size_t i = 0; i < split.size(); ++i) {
    INTAKE_ASSIGN_OR_RETURN(auto text, utf16_argument(split[i], i));
    arguments.push_back(std::move(text));
  }
  return arguments;
}

}  // namespace platform
