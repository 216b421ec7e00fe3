/*
 * Orders the texts by the system's ordinal comparison, passing lengths.
 */
#include "ordinal_compare.hpp"

#include <windows.h>

#include "windows/wide.hpp"

namespace platform {

int compare_ordinal_case_blind(std::u16string_view a, std::u16string_view b) {
  int result = CompareStringOrdinal(windows::as_wide(a.data()), static_cast<int>(a.size()),
                                    windows::as_wide(b.data()), static_cast<int>(b.size()), TRUE);
  // On success the call returns 1, 2 or 3, which becomes -1, 0 or 1.
  return result - CSTR_EQUAL;
}

}  // namespace platform
