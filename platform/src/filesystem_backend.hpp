// What the file-system code shared by both targets (filesystem.cpp) needs
// from each backend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::filesystem_backend {

// Writes the bytes in place, and answers true, when the path names a device
// or a pipe, so that it stays what it is: on POSIX whatever the path leads
// to that is neither a regular file nor a directory; on Windows a path whose
// full form is in the device namespace, as NUL, CON and \\.\pipe\... are.
// False, writing nothing, for anything else.
Result<bool> write_in_place_when_device(const std::string& path, std::string_view bytes);

}  // namespace platform::filesystem_backend

namespace platform {

// Temporary names tried before a taken name is given up on: far more than
// chance explains, so the last one taken shows that someone holds them on
// purpose.
inline constexpr std::uint32_t kTemporaryNameAttempts = 16;

}  // namespace platform
