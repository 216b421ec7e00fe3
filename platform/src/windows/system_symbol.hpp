// Functions that only newer systems (and newer Wine) export are looked up at
// run time, so that a static import does not keep the program from starting
// where they are missing.
#pragma once

#include <windows.h>

namespace platform::windows {

// `name` as exported by the system library `library`, or null when this
// system lacks either. `Function` is the pointer type of the export.
template <class Function>
Function system_symbol(const wchar_t* library, const char* name) {
  HMODULE module = ::GetModuleHandleW(library);
  if (module == nullptr) module = ::LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace platform::windows
