#include "platform/ordinal_compare.hpp"

namespace platform {

// POSIX names are case-sensitive, so nothing here launches with this order; it
// serves the Windows environment-block rules when they run natively. The
// system's upper-case table is not available, so only ASCII letters fold.
int compare_ordinal_case_blind(std::u16string_view a, std::u16string_view b) {
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = upper(a[i]);
    char16_t y = upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace platform
