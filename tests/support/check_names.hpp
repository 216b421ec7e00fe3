// The suite's three checks by name, ascending, for every test that needs
// them: tests/support/check_names.txt lists them, and the build writes that
// list here (check_names.inc) as the Python and CMake checks read it.
#pragma once

#include <string_view>

namespace intake_test {

inline constexpr std::string_view kCheckNames[] = {
#include "check_names.inc"
};

inline constexpr std::string_view kMessageFileCheck = kCheckNames[0];
inline constexpr std::string_view kPositionalCheck = kCheckNames[1];
inline constexpr std::string_view kStdinCheck = kCheckNames[2];

}  // namespace intake_test
