#include "platform/arguments.hpp"

#include <windows.h>

namespace platform {

Result<std::vector<std::string>, InvalidArgument> process_arguments(int, char**) {
  const wchar_t* line = GetCommandLineW();
  const std::u16string_view units(reinterpret_cast<const char16_t*>(line), wcslen(line));
  std::vector<std::string> arguments;
  const auto split = split_command_line(units);
  for (std::size_t i = 0; i < split.size(); ++i) {
    auto text = utf16_argument(split[i], i);
    if (!text.ok()) return text.take_error();
    arguments.push_back(std::move(text).value());
  }
  return arguments;
}

}  // namespace platform
