/*
 * Renders durations as decimal seconds and escapes text for use inside a JSON string. The duration
 * functions share one conversion to double and print through std::to_chars, which ignores the
 * locale. No state is kept between calls.
 */
#include "platform/text.hpp"

#include <charconv>
#include <cstdint>

namespace platform {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

double as_seconds(std::chrono::nanoseconds duration) {
  // Whole seconds and remainder are converted apart, so the whole part is exact in a double. Both
  // carry the sign: -1.5 s splits into -1 and -500000000, giving -1 + -0.5.
  const std::int64_t count = duration.count();
  return static_cast<double>(count / kNanosPerSecond) +
         static_cast<double>(count % kNanosPerSecond) / 1e9;
}

}  // namespace

std::string seconds_text(std::chrono::nanoseconds duration) {
  // An int64 count of nanoseconds is at most 9223372036.854775807 s: 64
  // characters hold any such value in positional notation.
  char buffer[64];
  // With no precision given, to_chars writes the fewest digits that read back as the same double:
  // 1500000000 ns gives "1.5".
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, as_seconds(duration), std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

std::string fixed_seconds_text(std::chrono::nanoseconds duration, int decimals) {
  // 64 characters hold the integer part, the point and the few decimals the
  // reports ask for.
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, as_seconds(duration),
                                     std::chars_format::fixed, decimals);
  return std::string(buffer, written.ptr);
}

std::string log_seconds_text(std::chrono::nanoseconds duration) {
  return fixed_seconds_text(duration, 3) + "s";
}

std::string json_escaped(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        result.append("\\\"");
        break;
      case '\\':
        result.append("\\\\");
        break;
      case '\b':
        result.append("\\b");
        break;
      case '\t':
        result.append("\\t");
        break;
      case '\n':
        result.append("\\n");
        break;
      case '\f':
        result.append("\\f");
        break;
      case '\r':
        result.append("\\r");
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          result.append("\\u00");
          result.push_back(kHexDigits[byte >> 4]);
          result.push_back(kHexDigits[byte & 0x0F]);
        } else {
          result.push_back(c);
        }
    }
  }
  return result;
}

}  // namespace platform
