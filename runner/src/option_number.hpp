// The number syntax of option values and environment numbers: an optional
// "+" and one or more decimal digits, at most 2^64 - 1. A bad value gives the
// reason shown in refusals.
#pragma once

#include <cstdint>
#include <limits>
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

}  // namespace runner
