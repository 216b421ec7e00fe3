// UTF-8 and UTF-16 text handling shared by every layer. Pure functions: no
// system calls, the same on every platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Bytes of the UTF-8 sequence that `lead` begins: 1 to 4; 0 for a byte that
// begins none (a continuation byte, 0xC0, 0xC1, 0xF5 to 0xFF).
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Bytes read as UTF-8; every maximal ill-formed subpart becomes one U+FFFD.
// The well-formed start stays where it is, so a moved-in capture is copied
// only from its first ill-formed byte on (not at all when well-formed).
std::string decode_lossy(std::string bytes);
// The same, appended to `out` (no temporary for large texts).
void append_decoded_lossy(std::string& out, std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);
// The size of the longest well-formed UTF-8 prefix of `bytes`.
std::size_t well_formed_prefix_size(std::string_view bytes);

// UTF-8 to UTF-16; ill-formed input gives nullopt.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate gives nullopt.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-16 to UTF-8 with each unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

}  // namespace platform
