/*
 * Passes the kernel a huge-page hint whose failure is ignored, since the memory works without it.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

void prefer_large_pages(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  // The advice applies to whole pages: those that lie entirely inside.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up and end rounds down: with 4096-byte pages, start 5000 and size 10000 give 8192
  // to 12288.
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + size) / page * page;
  if (first < end) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

bool untouched_memory_is_free() { return true; }

}  // namespace platform
