// Text forms of the reports against references written here: lossy UTF-8
// decoding, JSON string content and the CDATA form.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"
#include "runner/src/report_text.hpp"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct ByteRange {
  unsigned char low;
  unsigned char high;
};

// The well-formed byte sequences of UTF-8: the sequence length a lead byte
// starts and the range its second byte must fall in (later ones 80..BF).
struct LeadRule {
  std::size_t length;
  ByteRange second;
};

std::optional<LeadRule> lead_rule(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return LeadRule{2, {0x80, 0xBF}};
  if (lead == 0xE0) return LeadRule{3, {0xA0, 0xBF}};
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    return LeadRule{3, {0x80, 0xBF}};
  }
  if (lead == 0xED) return LeadRule{3, {0x80, 0x9F}};
  if (lead == 0xF0) return LeadRule{4, {0x90, 0xBF}};
  if (lead >= 0xF1 && lead <= 0xF3) return LeadRule{4, {0x80, 0xBF}};
  if (lead == 0xF4) return LeadRule{4, {0x80, 0x8F}};
  return std::nullopt;
}

// A lead byte with as many of its continuation bytes as fit the table is one
// maximal ill-formed subpart when the sequence is cut short; any other byte
// that starts no sequence is one on its own.
std::string reference_decode(std::string_view bytes) {
  std::string text;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text += bytes[i++];
      continue;
    }
    const auto rule = lead_rule(lead);
    if (!rule) {
      text += kReplacement;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    bool complete = true;
    for (std::size_t k = 1; k < rule->length; ++k) {
      const ByteRange range = k == 1 ? rule->second : ByteRange{0x80, 0xBF};
      if (end == bytes.size()) {
        complete = false;
        break;
      }
      const auto next = static_cast<unsigned char>(bytes[end]);
      if (next < range.low || next > range.high) {
        complete = false;
        break;
      }
      ++end;
    }
    text += complete ? bytes.substr(i, end - i) : kReplacement;
    i = end;
  }
  return text;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// The content of a JSON string read as a JSON parser reads it: nullopt when a
// raw quote or control character, or a malformed escape, makes it invalid.
// \u escapes of code points below 0x80 give that byte, which is all an
// escaper of single bytes writes; others are decoded as UTF-16.
std::optional<std::string> parse_json_content(std::string_view content) {
  std::string text;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const auto c = static_cast<unsigned char>(content[i]);
    if (c == '"' || c < 0x20) return std::nullopt;
    if (c != '\\') {
      text += content[i];
      continue;
    }
    if (++i == content.size()) return std::nullopt;
    switch (content[i]) {
      case '"':
        text += '"';
        break;
      case '\\':
        text += '\\';
        break;
      case '/':
        text += '/';
        break;
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'u': {
        const auto unit = hex4(content, i + 1);
        if (!unit || (*unit >= 0xD800 && *unit <= 0xDFFF)) return std::nullopt;
        append_utf8(text, *unit);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return text;
}

// What XML 1.0 cannot hold, replaced the way the reports do: C0 controls
// other than tab, line feed and carriage return by their control pictures
// (U+2400 + C), U+FFFE and U+FFFF by U+FFFD.
std::string xml_characters(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      append_utf8(out, 0x2400 + c);
    } else if (text.substr(i).starts_with("\xEF\xBF\xBE") ||
               text.substr(i).starts_with("\xEF\xBF\xBF")) {
      out += kReplacement;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool xml_forbidden_present(std::string_view text) { return xml_characters(text) != text; }

// A run of CDATA sections and &#xA; references read back as the text they
// carry; nullopt when anything else stands between them or a section holds
// what XML forbids.
std::optional<std::string> parse_cdata_run(std::string_view form) {
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  constexpr std::string_view kLineFeed = "&#xA;";
  std::string text;
  while (!form.empty()) {
    if (form.starts_with(kLineFeed)) {
      text += '\n';
      form.remove_prefix(kLineFeed.size());
    } else if (form.starts_with(kOpen)) {
      form.remove_prefix(kOpen.size());
      const std::size_t close = form.find(kClose);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view section = form.substr(0, close);
      if (xml_forbidden_present(section)) return std::nullopt;
      text += section;
      form.remove_prefix(close + kClose.size());
    } else {
      return std::nullopt;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string text = platform::decode_lossy(std::string(bytes));
  if (text != reference_decode(bytes)) std::abort();
  if (!platform::is_valid_utf8(text)) std::abort();
  if (platform::is_valid_utf8(bytes) != (text == bytes)) std::abort();

  // The escaping works byte by byte, so raw bytes must come back as well as
  // decoded text.
  for (const std::string_view input : {bytes, std::string_view(text)}) {
    const auto parsed = parse_json_content(runner::json_escaped(input));
    if (!parsed || *parsed != input) std::abort();
  }

  const auto carried = parse_cdata_run(runner::cdata_form(text));
  if (!carried || *carried != xml_characters(text)) std::abort();
  return 0;
}
