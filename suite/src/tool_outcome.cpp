/*
 * Turns a raw status into nested text: 101 becomes ExitStatus(ExitStatus(101)).
 */
#include "suite/tool_outcome.hpp"

namespace suite {

std::string render_exit_status(std::uint32_t exit_status) {
  return "ExitStatus(ExitStatus(" + std::to_string(exit_status) + "))";
}

}  // namespace suite
