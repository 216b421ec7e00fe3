/*
 * Checks UTF-8 and converts between it and UTF-16, either failing on ill-formed input or putting
 * U+FFFD in its place. The UTF-8 walks rest on one decoder step, which gives a positive length for
 * a good sequence and a negative one for a bad part, so a walk can advance by either. Lossy
 * decoding and validation skip ASCII in bulk before using that step, while the conversion to
 * UTF-16 takes it for each sequence.
 */
#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at bytes[i], or the length of
// its maximal ill-formed subpart as a negative number (at least -1).
int next_sequence(std::string_view bytes, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = at(i);
  const int length = static_cast<int>(utf8_sequence_length(lead));
  // Minus one rather than zero lets a replacing caller step past the bad lead byte.
  if (length == 0) return -1;
  // Bounds of the second byte: these leads exclude overlong forms, surrogates
  // and code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  for (int k = 1; k < length; ++k) {
    // The k bytes before the cut or the bad byte form the subpart: E2 82 followed by 41 gives -2,
    // so 41 is then decoded afresh.
    if (i + k >= bytes.size()) return -k;
    const unsigned char c = at(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return -k;
  }
  return length;
}

// Where the run of ASCII bytes starting at `i` ends, eight bytes at a time:
// captured output is mostly ASCII and can be hundreds of mebibytes.
std::size_t end_of_ascii(std::string_view bytes, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    // A set high bit in any of the eight bytes ends the bulk scan, whatever the byte order; the
    // loop below finds which byte it was.
    if (word & kHighBits) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes UTF-16; unpaired surrogates become U+FFFD when lossy, else fail.
std::optional<std::string> from_utf16(std::u16string_view text, bool lossy) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step of `i` then
      // passes the low surrogate.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (!lossy) return std::nullopt;
      out += kReplacement;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::string decode_lossy(std::string bytes) {
  const std::size_t well_formed = well_formed_prefix_size(bytes);
  if (well_formed == bytes.size()) return bytes;
  // The tail is copied first because the decoder appends to the same string that held it.
  const std::string rest = bytes.substr(well_formed);
  bytes.resize(well_formed);
  append_decoded_lossy(bytes, rest);
  return bytes;
}

// A sequence cut off at the end of `bytes` is replaced too, not held for the next call, so pieces
// of one text must be split between sequences.
void append_decoded_lossy(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  std::size_t clean_start = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, the common case, skip the sequence decoder.
    i = end_of_ascii(bytes, i);
    if (i == bytes.size()) break;
    const int n = next_sequence(bytes, i);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    // Good bytes are copied in one piece once a bad part ends them: "a", FF, "b" appends "a",
    // U+FFFD, then "b" after the loop.
    out.append(bytes.substr(clean_start, i - clean_start));
    out += kReplacement;
    i += static_cast<std::size_t>(-n);
    clean_start = i;
  }
  out.append(bytes.substr(clean_start));
}

std::size_t well_formed_prefix_size(std::string_view bytes) {
  std::size_t i = 0;
  while ((i = end_of_ascii(bytes, i)) < bytes.size()) {
    const int n = next_sequence(bytes, i);
    // A sequence cut off at the end also stops here, so the result lies on a sequence boundary.
    if (n < 0) return i;
    i += static_cast<std::size_t>(n);
  }
  return i;
}

bool is_valid_utf8(std::string_view bytes) {
  return well_formed_prefix_size(bytes) == bytes.size();
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const int n = next_sequence(text, i);
    if (n < 0) return std::nullopt;
    auto b = [&](int k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    char32_t cp;
    switch (n) {
      case 1:
        cp = b(0);
        break;
      case 2:
        cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        break;
      case 3:
        cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        break;
      default:
        cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
    // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  return from_utf16(text, false);
}

// Lossy decoding has no failing path, so the optional holds a value.
std::string utf16_to_utf8_lossy(std::u16string_view text) { return *from_utf16(text, true); }

}  // namespace platform
