// Small text operations shared by every layer, for narrow and wide text.
#pragma once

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

}  // namespace platform
