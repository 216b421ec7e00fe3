#include "report_text.hpp"

namespace runner {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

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

std::string plain_listed_line(std::string_view name, std::string_view kind_word) {
  return std::string(name) + ": " + std::string(kind_word) + "\n";
}

std::string plain_listing_summary(std::uint64_t checks, std::uint64_t benchmarks) {
  const auto counted = [](std::uint64_t n, std::string_view noun) {
    return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
  };
  std::string summary = checks + benchmarks > 0 ? "\n" : "";
  return summary + counted(checks, "test") + ", " + counted(benchmarks, "benchmark") + "\n";
}

}  // namespace runner
