// The result of one tool run and the operations that judge it.
#pragma once

#include <cstdint>
#include <string>

// Captured bytes become text through platform::decode_lossy.
#include "platform/utf8.hpp"  // IWYU pragma: export

namespace suite {

struct ToolOutcome {
  std::uint32_t exit_status = 0;  // as the system reports it
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool succeeded() const { return exit_status == 0; }
};

// "ExitStatus(ExitStatus(<code>))", the code in unsigned decimal.
std::string render_exit_status(std::uint32_t exit_status);

}  // namespace suite
