// The operating system's random source.
#pragma once

#include <cstddef>
#include <span>

#include "platform/error.hpp"

namespace platform {

// Fills the buffer from the system's random source; fails when the system
// offers none or it refuses.
Result<void> fill_os_random(std::span<std::byte> buffer);

}  // namespace platform
