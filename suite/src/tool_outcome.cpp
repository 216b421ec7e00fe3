#include "suite/tool_outcome.hpp"

#include "platform/utf8.hpp"

namespace suite {

std::string render_exit_status(std::uint32_t exit_status) {
  return "ExitStatus(ExitStatus(" + std::to_string(exit_status) + "))";
}

std::string decode_lossy(std::string bytes) {
  if (platform::is_valid_utf8(bytes)) return bytes;
  return platform::decode_lossy(bytes);
}

}  // namespace suite
