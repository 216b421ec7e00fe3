#include "platform/memory.hpp"

namespace platform {

// Large pages on Windows need a privilege that processes do not hold by
// default, and they cannot be asked for after allocation.
void prefer_large_pages(void*, std::size_t) {}

bool untouched_memory_is_free() { return false; }

}  // namespace platform
