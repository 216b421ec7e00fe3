// Holding back a character split across two console writes.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// How many bytes at the end of `bytes` begin a UTF-8 sequence that is not yet
// complete (0 to 3). A console write holds them back until the rest arrives,
// so that a character split across two writes is shown whole.
std::size_t unfinished_utf8_tail(std::string_view bytes);

}  // namespace platform
