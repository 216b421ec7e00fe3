// The size of the many-trivial-checks tables and their names, shared by the
// runner's table and the GoogleTest one so both run the same work.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace bench {

inline constexpr std::size_t kManyChecks = 10000;
inline constexpr std::string_view kCheckLine = "a trivial check writes one line\n";

// "check_00000" to "check_09999": fixed width, so the table is in name order.
using CheckName = std::array<char, 12>;

constexpr std::array<CheckName, kManyChecks> make_check_names() {
  std::array<CheckName, kManyChecks> names{};
  for (std::size_t i = 0; i < kManyChecks; ++i) {
    CheckName& name = names[i];
    constexpr std::string_view prefix = "check_";
    for (std::size_t c = 0; c < prefix.size(); ++c) name[c] = prefix[c];
    std::size_t value = i;
    for (std::size_t digit = 11; digit-- > prefix.size();) {
      name[digit] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }
  return names;
}

inline constexpr std::array<CheckName, kManyChecks> kCheckNames = make_check_names();

constexpr std::string_view check_name(std::size_t i) { return {kCheckNames[i].data(), 11}; }

}  // namespace bench
