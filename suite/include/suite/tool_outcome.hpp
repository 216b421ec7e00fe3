// The result of one tool run and the operations that judge it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace suite {

struct ToolOutcome {
  std::uint32_t exit_status = 0;  // as the system reports it
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool succeeded() const { return exit_status == 0; }
};

// "ExitStatus(ExitStatus(<code>))", the code in unsigned decimal.
std::string render_exit_status(std::uint32_t exit_status);

// Captured bytes as text; each maximal ill-formed part becomes one U+FFFD.
// The well-formed start stays where it is, so a moved-in capture is copied
// only from its first ill-formed byte on (not at all when well-formed).
std::string decode_lossy(std::string bytes);

}  // namespace suite
