#include "platform/ordinal_compare.hpp"

#include <windows.h>

namespace platform {

int compare_ordinal_case_blind(std::u16string_view a, std::u16string_view b) {
  int result = CompareStringOrdinal(
      reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
      reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()), TRUE);
  return result - CSTR_EQUAL;
}

}  // namespace platform
