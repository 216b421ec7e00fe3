#include "suite/tool_outcome.hpp"

namespace suite {

std::string render_exit_status(std::uint32_t exit_status) {
  return "ExitStatus(ExitStatus(" + std::to_string(exit_status) + "))";
}

std::string render_ending(const ToolOutcome& outcome) {
  switch (outcome.ending) {
    case ToolEnding::Exited:
      break;
    case ToolEnding::AfterTimeLimit:
      return "ended after the time limit";
    case ToolEnding::AfterStdoutLimit:
    case ToolEnding::AfterStderrLimit:
      return "ended after the output limit";
  }
  return render_exit_status(outcome.exit_status);
}

}  // namespace suite
