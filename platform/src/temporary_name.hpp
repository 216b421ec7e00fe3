// The name of a temporary file the file-writing functions create beside the
// file they write.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `path` with ".partial-" and 16 hexadecimal digits added that differ from
// call to call (random where the system has a random source): a name that
// another writer of the same path does not take, for an exclusive creation
// that the caller tries again under a new name when it is taken.
std::string temporary_name_beside(std::string_view path);

// Names tried before a taken name is given up on: far more than chance
// explains, so the last one taken shows that someone holds them on purpose.
inline constexpr int kTemporaryNameAttempts = 16;

}  // namespace platform
