// Case-blind ordinal comparison of UTF-16 texts, the way Windows compares
// environment variable names: each code unit is upper-cased on its own by the
// system's table and the results are compared by value. No locale is
// involved. Only Windows has this rule; code shared by both targets that
// needs it takes the comparison as a parameter (see command_line.hpp).
#pragma once

#ifdef _WIN32
#include <string_view>

namespace platform {

// Negative, zero or positive as `a` sorts before, equal to or after `b`.
int compare_ordinal_case_blind(std::u16string_view a, std::u16string_view b);

}  // namespace platform
#endif
