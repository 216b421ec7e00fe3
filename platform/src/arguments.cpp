/*
 * Splits a UTF-16 command line into arguments and converts single arguments to UTF-8. The splitter
 * works on raw code units and lets unpaired surrogates through; the conversion rejects them with
 * an error that carries the argument's index and a quoted, escaped form of its text. Neither keeps
 * state between calls.
 */
#include "platform/arguments.hpp"

#include <cstdio>

#include "command_line_rules.hpp"
#include "platform/utf8.hpp"

namespace platform {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  if (line.empty()) return arguments;

  std::size_t i = 0;
  std::u16string program;
  // The program name has its own rule: a leading quote runs to the next quote and backslashes are
  // ordinary, so "C:\dir\" ends at its second quote.
  if (line[0] == u'"') {
    for (i = 1; i < line.size() && line[i] != u'"'; ++i) program += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && !is_blank(line[i]); ++i) program += line[i];
  }
  arguments.push_back(std::move(program));

  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
      if (line[i] == u'\\') {
        std::size_t backslashes = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++backslashes;
          ++i;
        }
        // Backslashes escape only before a quote: three and a quote give one backslash and a
        // literal quote, while two give one backslash and leave the quote for the next pass.
        if (i < line.size() && line[i] == u'"') {
          argument.append(backslashes / 2, u'\\');
          if (backslashes % 2 == 1) {
            argument += u'"';
            ++i;
          }
        } else {
          argument.append(backslashes, u'\\');
        }
      } else if (line[i] == u'"') {
        // Inside quotes a doubled quote is one literal quote and quoting goes on: "a""b" gives
        // a"b.
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          argument += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += line[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

Result<std::string, InvalidArgument> utf16_argument(std::u16string_view units, std::size_t index) {
  if (auto text = utf16_to_utf8(units)) return std::move(*text);
  std::string quoted = "\"";
  std::u16string run;
  // The run holds only whole characters, so its conversion succeeds. The first and last character
  // of each quoted piece are dropped, as all pieces share one outer pair.
  const auto flush_run = [&] {
    const std::string inner = debug_quote(utf16_to_utf8(run).value_or(std::string()));
    quoted.append(inner, 1, inner.size() - 2);
    run.clear();
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      run += unit;
      run += units[++i];
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      flush_run();
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(unit));
      quoted += escape;
    } else {
      run += unit;
    }
  }
  flush_run();
  return std::unexpected(InvalidArgument{index, quoted + "\""});
}

}  // namespace platform
