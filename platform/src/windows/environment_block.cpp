/*
 * Parses the environment block Windows hands out and frees it before returning; without a block
 * the list is empty.
 */
#include "environment_block.hpp"

#include <windows.h>

#include "wide.hpp"

namespace platform::windows {

std::vector<WideEnvVar> process_environment() {
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return {};
  auto vars = parse_environment_block(as_utf16(block));
  ::FreeEnvironmentStringsW(block);
  return vars;
}

}  // namespace platform::windows
