// The function symbols of the running executable, read from its own symbol
// table. A statically linked program has no dynamic symbol table, so the C
// library cannot name its frames; this can, unless the file was stripped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::posix {

struct FunctionAt {
  std::string_view name;  // as the symbol table holds it: mangled for C++
  std::uintptr_t offset;  // of the address from the function's start
};

// The executable's function that holds `address`; nothing when the address
// lies outside them or the executable's symbols cannot be read. The table is
// read at the first call and kept.
std::optional<FunctionAt> executable_function_at(std::uintptr_t address);

}  // namespace platform::posix
