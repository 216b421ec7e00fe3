// Hints to the operating system about how the process uses its memory.
#pragma once

#include <cstddef>

namespace platform {

// Asks for large pages behind [data, data + size) where the system offers
// them on request (transparent huge pages on Linux): a buffer of hundreds of
// mebibytes is then filled with a few hundred page faults instead of tens of
// thousands. Best effort; elsewhere it does nothing.
void prefer_large_pages(void* data, std::size_t size);

// Whether memory that is allocated but never touched costs nothing: true
// where pages are backed only when first touched and nothing is charged
// before (POSIX), false where an allocation counts in full against a commit
// limit shared by every process (Windows). A buffer of unknown final size may
// then be given generous room up front instead of growing by copies.
bool untouched_memory_is_free();

}  // namespace platform
