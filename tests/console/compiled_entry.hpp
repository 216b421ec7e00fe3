// Builds compiled terminal description files the way the database compiler
// lays them out, so that tests control every byte.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace runner::testing {

// Turns sparse maps of capabilities into one binary terminfo entry. The bytes method first lays
// out the string table and its offsets, because the header must state their sizes, then appends
// header, names, booleans, numbers, offsets and table in that order. Tests edit the fields freely
// and call it again for a new image.
struct CompiledEntry {
  bool extended_numbers = false;  // 32-bit numbers (magic 01036) instead of 16-bit (0432)
  std::string names = "crafted|a crafted terminal";
  std::vector<bool> booleans;
  std::map<std::size_t, std::int32_t> numbers;
  std::map<std::size_t, std::string> strings;

  std::string bytes() const {
    // The arrays are indexed by capability, so the highest index sets the length: a lone entry at
    // 13 needs 14 slots.
    std::size_t number_count = numbers.empty() ? 0 : numbers.rbegin()->first + 1;
    std::size_t string_count = strings.empty() ? 0 : strings.rbegin()->first + 1;
    std::string table;
    // Slots that keep -1 mark absent strings.
    std::vector<std::int16_t> offsets(string_count, -1);
    for (const auto& [index, text] : strings) {
      offsets[index] = static_cast<std::int16_t>(table.size());
      table += text;
      table += '\0';
    }
    std::string out;
    auto put = [&out](std::uint32_t value, int width) {
      // Least significant byte first: 0432 is 0x011A and goes out as 1A 01.
      for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(extended_numbers ? 01036 : 0432, 2);
    put(static_cast<std::uint32_t>(names.size() + 1), 2);
    put(static_cast<std::uint32_t>(booleans.size()), 2);
    put(static_cast<std::uint32_t>(number_count), 2);
    put(static_cast<std::uint32_t>(string_count), 2);
    put(static_cast<std::uint32_t>(table.size()), 2);
    out += names;
    out += '\0';
    for (bool b : booleans) out += static_cast<char>(b ? 1 : 0);
    // The numbers must start at an even offset, so an odd length so far gets one zero byte.
    if (out.size() % 2 != 0) out += '\0';
    for (std::size_t i = 0; i < number_count; ++i) {
      const auto found = numbers.find(i);
      const std::int32_t value = found == numbers.end() ? -1 : found->second;
      put(static_cast<std::uint32_t>(value), extended_numbers ? 4 : 2);
    }
    for (std::int16_t offset : offsets) put(static_cast<std::uint16_t>(offset), 2);
    out += table;
    return out;
  }
};

}  // namespace runner::testing
