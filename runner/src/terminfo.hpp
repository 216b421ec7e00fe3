// Compiled terminal descriptions: the binary entries of a terminfo database
// (legacy 16-bit and extended 32-bit number formats), where to find them, and
// the parameter language their string capabilities are written in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runner {

// Standard capability indices, in the order the compiled format stores them.
namespace capability {
inline constexpr std::size_t kColors = 13;             // number
inline constexpr std::size_t kExitAttributeMode = 39;  // string "sgr0"
inline constexpr std::size_t kSetAttributes = 131;     // string "sgr"
inline constexpr std::size_t kOrigPair = 297;          // string "op"
inline constexpr std::size_t kSetAForeground = 359;    // string "setaf"
inline constexpr std::size_t kSetABackground = 360;    // string "setab"
}  // namespace capability

struct TerminalDescription {
  std::vector<std::string> names;
  std::vector<bool> booleans;
  std::vector<std::optional<std::int32_t>> numbers;
  std::vector<std::optional<std::string>> strings;

  bool flag(std::size_t index) const;
  std::optional<std::int32_t> number(std::size_t index) const;
  std::optional<std::string_view> string(std::size_t index) const;
};

// A compiled entry read from its bytes; nullopt for anything malformed.
std::optional<TerminalDescription> parse_terminal_description(std::string_view bytes);

// The variables that steer the search, as the process has them.
struct TerminfoSearch {
  std::optional<std::string> terminfo;       // TERMINFO
  std::optional<std::string> terminfo_dirs;  // TERMINFO_DIRS
  std::optional<std::string> home;           // the user's home directory

  static TerminfoSearch from_environment();
};

// The database directories in the order they are searched.
std::vector<std::string> terminfo_directories(const TerminfoSearch& search);

// The first entry file for `name` in `directories`: in each existing
// directory, under the subdirectory named by the first character of the name,
// then under the one named by its code in lower-case hexadecimal.
std::optional<std::string> find_terminal_description_file(std::string_view name,
                                                          std::span<const std::string> directories);

// The description of terminal `name`; nullopt when none is found or the
// file found is unreadable or malformed.
std::optional<TerminalDescription> load_terminal_description(std::string_view name,
                                                             const TerminfoSearch& search);

using CapabilityParameter = std::variant<std::int32_t, std::string>;

// A string capability with its %-escapes carried out; parameters that are not
// given count as 0. Nullopt when the capability is malformed (unknown escape,
// stack underflow, a number where a string is needed or the reverse).
std::optional<std::string> expand_capability(std::string_view capability,
                                             std::span<const CapabilityParameter> parameters);

}  // namespace runner
