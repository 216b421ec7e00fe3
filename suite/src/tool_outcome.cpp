#include "suite/tool_outcome.hpp"

#include "platform/utf8.hpp"

namespace suite {

std::string render_exit_status(std::uint32_t exit_status) {
  return "ExitStatus(ExitStatus(" + std::to_string(exit_status) + "))";
}

std::string decode_lossy(std::string bytes) {
  const std::size_t well_formed = platform::well_formed_prefix_size(bytes);
  if (well_formed == bytes.size()) return bytes;
  const std::string rest = bytes.substr(well_formed);
  bytes.resize(well_formed);
  platform::append_decoded_lossy(bytes, rest);
  return bytes;
}

}  // namespace suite
