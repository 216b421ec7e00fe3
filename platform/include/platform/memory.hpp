// Hints to the operating system about how the process uses its memory.
#pragma once

#include <cstddef>

namespace platform {

// Asks for large pages behind [data, data + size) where the system offers
// them on request (transparent huge pages on Linux): a buffer of hundreds of
// mebibytes is then filled with a few hundred page faults instead of tens of
// thousands. Best effort; elsewhere it does nothing.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace platform
