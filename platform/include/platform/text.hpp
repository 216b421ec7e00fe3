// Small text operations shared by every layer, for narrow and wide text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

// The parts of `text` between the separators: n separators give n + 1 parts,
// empty ones included.
template <class Char>
std::vector<std::basic_string<Char>> split_at(
    std::type_identity_t<std::basic_string_view<Char>> text, Char separator) {
  std::vector<std::basic_string<Char>> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == text.npos) return parts;
    start = end + 1;
  }
}

// Shortest decimal that reads back to the same double, positional, without
// trailing zeros and without a point when whole: 0, 2.5, 0.0000001.
std::string seconds_text(std::chrono::nanoseconds duration);

// The same number of seconds as seconds_text, with exactly `decimals`
// digits after the point, correctly rounded from that number: 2.282 for
// 2,282,500,000 ns and 3 decimals. Every fixed-decimal time in the reports
// (console and log file) is written by this one function.
std::string fixed_seconds_text(std::chrono::nanoseconds duration, int decimals);

// Exactly three decimals and a trailing "s": 0.042s.
std::string log_seconds_text(std::chrono::nanoseconds duration);

// The content of a JSON string (without the enclosing quotes), escaped byte
// by byte; "/" and non-ASCII bytes stay as they are.
std::string json_escaped(std::string_view text);

}  // namespace platform
