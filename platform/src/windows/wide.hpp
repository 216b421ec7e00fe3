// The system's wide characters and the project's UTF-16 text are the same
// 16-bit code units under two types; these views convert between them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/utf8.hpp"

namespace platform::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* as_wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* as_wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline std::wstring_view as_wide(std::u16string_view text) {
  return {as_wide(text.data()), text.size()};
}

inline const char16_t* as_utf16(const wchar_t* text) {
  return reinterpret_cast<const char16_t*>(text);
}
inline std::u16string_view as_utf16(std::wstring_view text) {
  return {as_utf16(text.data()), text.size()};
}

// A UTF-8 path text as the system's wide characters; a path must be valid
// text to name a file here.
inline Result<std::wstring> wide_path(const std::string& text) {
  std::optional<std::u16string> converted = utf8_to_utf16(text);
  if (!converted) {
    return std::unexpected(Error::with_message(ErrorKind::InvalidInput, "path is not valid UTF-8"));
  }
  return std::wstring(converted->begin(), converted->end());
}

}  // namespace platform::windows
