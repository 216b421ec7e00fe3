#include "runner/report_text.hpp"

#include <charconv>
#include <cstdint>

namespace runner {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

double as_seconds(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  return static_cast<double>(count / kNanosPerSecond) +
         static_cast<double>(count % kNanosPerSecond) / 1e9;
}

// Every non-overlapping occurrence of `from`, scanning left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string_view::npos;
       found = text.find(from, start)) {
    result.append(text.substr(start, found - start));
    result.append(to);
    start = found + from.size();
  }
  result.append(text.substr(start));
  return result;
}

bool is_forbidden_in_xml(unsigned char byte) {
  return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

// U+FFFE and U+FFFF, the two noncharacters XML 1.0 excludes from its
// character range, as their UTF-8 bytes.
bool is_forbidden_noncharacter(std::string_view text, std::size_t at) {
  return text.substr(at, 2) == "\xEF\xBF" && at + 2 < text.size() &&
         (text[at + 2] == '\xBE' || text[at + 2] == '\xBF');
}

// A forbidden control C as its control picture, U+2400 + C, so that a
// reader still sees which control it was (ESC becomes U+241B).
void append_control_picture(std::string& result, unsigned char control) {
  result.append("\xE2\x90");
  result.push_back(static_cast<char>(0x80 + control));
}

std::string without_forbidden_characters(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (is_forbidden_in_xml(byte)) {
      append_control_picture(result, byte);
    } else if (is_forbidden_noncharacter(text, i)) {
      result.append(kReplacementCharacter);
      i += 2;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

}  // namespace

std::string seconds_text(std::chrono::nanoseconds duration) {
  // An int64 count of nanoseconds is at most 9223372036.854775807 s: 64
  // characters hold any such value in positional notation.
  char buffer[64];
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

// Line feeds leave the section as character references. A run of them
// closes and reopens the section once, so no empty section stands between
// them. Only the sections made here are dropped: a "<![CDATA[" that is part
// of the text stays text, even right before a line feed.
std::string cdata_form(std::string_view text) {
  std::string form = without_forbidden_characters(text);
  form = replace_all(form, "]]>", "]]]]><![CDATA[>");
  form = replace_all(form, "<?", "<]]><![CDATA[?");
  std::string result = "<![CDATA[";
  result.reserve(form.size() + 16);
  for (std::size_t i = 0; i < form.size();) {
    if (form[i] != '\n') {
      result += form[i++];
      continue;
    }
    result += "]]>";
    for (; i < form.size() && form[i] == '\n'; ++i) result += "&#xA;";
    result += "<![CDATA[";
  }
  result += "]]>";
  return result;
}

std::string xml_attribute_text(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : without_forbidden_characters(text)) {
    switch (c) {
      case '&':
        result.append("&amp;");
        break;
      case '<':
        result.append("&lt;");
        break;
      case '>':
        result.append("&gt;");
        break;
      case '"':
        result.append("&quot;");
        break;
      case '\t':
        result.append("&#x9;");
        break;
      case '\n':
        result.append("&#xA;");
        break;
      case '\r':
        result.append("&#xD;");
        break;
      default:
        result.push_back(c);
    }
  }
  return result;
}

}  // namespace runner
