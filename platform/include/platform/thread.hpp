// Thread facts from the operating system.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The operating system's identifier of the calling thread.
std::uint64_t current_thread_id();

// Names the calling thread for debuggers and system tools; best effort.
void set_os_thread_name(std::string_view name);

// Logical processors the system reports; 0 when it reports none.
std::uint64_t processor_count();

}  // namespace platform
