// The number syntax of option values and environment numbers: an optional
// "+" and one or more decimal digits, at most 2^64 - 1. A bad value gives the
// reason shown in refusals.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace runner {

inline platform::Result<std::uint64_t, std::string> parse_option_number(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  std::uint64_t value = 0;
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) too_large = true;
    value = value * 10 + digit;
  }
  if (too_large) return std::unexpected(std::string("number too large to fit in target type"));
  return value;
}

// Seconds as a plain decimal number: digits, then optionally a point and
// more digits ("30", "2.5"), at most kLongestSeconds; finer than a
// nanosecond is dropped. Nothing else is a number of seconds.
inline std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view text) {
  constexpr std::uint64_t kLongestSeconds = 1'000'000'000;
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty())) return std::nullopt;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::uint64_t seconds = 0;
  for (char c : whole) {
    if (!is_digit(c)) return std::nullopt;
    seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    if (seconds > kLongestSeconds) return std::nullopt;
  }
  std::uint64_t nanoseconds = 0;
  std::uint64_t scale = 100'000'000;
  for (char c : fraction) {
    if (!is_digit(c)) return std::nullopt;
    nanoseconds += static_cast<std::uint64_t>(c - '0') * scale;
    scale /= 10;
  }
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
}

}  // namespace runner
