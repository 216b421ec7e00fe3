/*
 * Copies argv into strings, requiring each argument to be valid UTF-8. The first that is not ends
 * the call with an error holding its index, counted from the program name as 0, and a printable
 * form in which the offending bytes are escaped.
 */
#include "platform/arguments.hpp"

#include <cstdio>
#include <string_view>

#include "platform/utf8.hpp"

namespace platform {

namespace {

// Length of the valid UTF-8 character at the start of `bytes`, or 0.
std::size_t valid_character_length(std::string_view bytes) {
  // A sequence cut short by the end of the text gives a shorter substr, which fails the validity
  // check. `bytes` must not be empty.
  const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(bytes.front()));
  return length != 0 && is_valid_utf8(bytes.substr(0, length)) ? length : 0;
}

std::string quoted_with_escapes(std::string_view bytes) {
  std::string quoted = "\"";
  std::string run;
  const auto flush_run = [&] {
    const std::string inner = debug_quote(run);
    quoted.append(inner, 1, inner.size() - 2);
    run.clear();
  };
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t length = valid_character_length(bytes.substr(i))) {
      run.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    // The pending run goes out first to keep the order. One byte is escaped per pass, so a, 0xFF,
    // b gives "a\xffb".
    flush_run();
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(bytes[i]));
    quoted += escape;
    ++i;
  }
  flush_run();
  return quoted + "\"";
}

}  // namespace

Result<std::vector<std::string>, InvalidArgument> process_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!is_valid_utf8(argument)) {
      return std::unexpected(
          InvalidArgument{static_cast<std::size_t>(i), quoted_with_escapes(argument)});
    }
    arguments.emplace_back(argument);
  }
  return arguments;
}

}  // namespace platform
