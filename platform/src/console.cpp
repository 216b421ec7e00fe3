/*
 * Finds how many bytes at the end of a text begin a UTF-8 sequence that is still incomplete.
 */
#include "platform/console.hpp"

#include "platform/utf8.hpp"
#include "utf8_tail.hpp"

namespace platform {

std::size_t unfinished_utf8_tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    // For a text ending in E2 82, the lead byte is found at 2 and announces 3 bytes, so the result
    // is 2.
    return utf8_sequence_length(byte) > back ? back : 0;
  }
  return 0;
}

}  // namespace platform
