// The name of a temporary file the file-writing functions create beside the
// file they write.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// `path` with ".partial-" and 16 random hexadecimal digits added: a name no
// other process guesses, so an exclusive creation under it fails only when
// someone planted something there on purpose.
Result<std::string> temporary_name_beside(std::string_view path);

}  // namespace platform
