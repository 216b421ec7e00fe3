// The result of one tool run and the operations that judge it.
#pragma once

#include <cstdint>
#include <string>

// Captured bytes become text through platform::decode_lossy.
#include "platform/utf8.hpp"  // IWYU pragma: export

namespace suite {

// Whether the tool ended by itself, or the suite ended it at a limit.
enum class ToolEnding { Exited, AfterTimeLimit, AfterStdoutLimit, AfterStderrLimit };

struct ToolOutcome {
  std::uint32_t exit_status = 0;  // as the system reports it
  std::string stdout_bytes;       // up to the output limit
  std::string stderr_bytes;
  ToolEnding ending = ToolEnding::Exited;

  bool succeeded() const { return exit_status == 0; }
};

// "ExitStatus(ExitStatus(<code>))", the code in unsigned decimal.
std::string render_exit_status(std::uint32_t exit_status);

// How the outcome's run ended, for the record of a failed check:
// render_exit_status of its code when the tool exited by itself, else
// "ended after the time limit" or "ended after the output limit".
std::string render_ending(const ToolOutcome& outcome);

}  // namespace suite
