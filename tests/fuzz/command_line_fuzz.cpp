// The Windows command line the launcher writes, read back by the C runtime's
// rules: every argument list without NUL comes back unchanged, and a NUL is
// always refused.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/src/command_line_rules.hpp"
#include "platform/utf8.hpp"

namespace {

struct ParsedLine {
  std::string program;
  std::vector<std::string> args;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// How the C runtime splits a command line into argv (the rules of the
// runtimes since 2008). The program name ends at the next quote when it
// starts with one, else at the first blank, and knows no escapes. In an
// argument, 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted part; 2n+1 give n and a literal quote; inside a
// quoted part two quotes in a row give one literal quote and the part goes
// on. Backslashes before anything else are literal.
ParsedLine parse_command_line(std::string_view line) {
  ParsedLine parsed;
  std::size_t i = 0;
  if (i < line.size() && line[i] == '"') {
    const std::size_t close = line.find('"', i + 1);
    const std::size_t end = close == std::string_view::npos ? line.size() : close;
    parsed.program = std::string(line.substr(i + 1, end - i - 1));
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !is_blank(line[i])) parsed.program += line[i++];
  }
  for (;;) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool in_quotes = false;
    while (i < line.size() && (in_quotes || !is_blank(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
          ++i;
        } else if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          in_quotes = !in_quotes;
          ++i;
        }
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (in_quotes || !is_blank(line[i]))) arg += line[i++];
      }
    }
    parsed.args.push_back(std::move(arg));
  }
  return parsed;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The program is a path: no quote in it (no file name can hold one).
  std::string program = input.ConsumeRandomLengthString(64);
  std::erase(program, '"');
  std::vector<std::string> args;
  while (input.remaining_bytes() > 0) args.push_back(input.ConsumeRandomLengthString(64));

  bool any_nul = has_nul(program);
  for (const std::string& arg : args) any_nul = any_nul || has_nul(arg);
  bool all_text = platform::is_valid_utf8(program);
  for (const std::string& arg : args) all_text = all_text && platform::is_valid_utf8(arg);

  auto line = platform::encode_command_line(program, args);
  if (any_nul) {
    if (line.has_value() || line.error().debug() != platform::nul_in_child_data().debug())
      std::abort();
    return 0;
  }
  if (!all_text) {
    if (line.has_value()) std::abort();
    return 0;
  }
  if (!line.has_value()) std::abort();
  std::u16string wide = line.value();
  if (wide.empty() || wide.back() != u'\0') std::abort();
  wide.pop_back();
  auto text = platform::utf16_to_utf8(wide);
  if (!text) std::abort();
  const ParsedLine parsed = parse_command_line(*text);
  if (parsed.program != program || parsed.args != args) std::abort();
  return 0;
}
