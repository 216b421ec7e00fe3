// The programs the build puts beside the test binaries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/filesystem.hpp"

namespace intake_test {

#ifdef _WIN32
inline constexpr std::string_view kExeSuffix = ".exe";
#else
inline constexpr std::string_view kExeSuffix = "";
#endif

// The build puts every executable in one directory: this test's.
inline std::string directory_of_this_test() {
  platform::Result<std::string> self = platform::executable_path();
  if (!self.has_value()) ADD_FAILURE() << self.error().debug();
  return self.has_value() ? platform::parent_path(self.value()) : std::string();
}

// The program `name` the build made, with the system's suffix.
inline std::string program_beside_this_test(std::string_view name) {
  return platform::join_path(directory_of_this_test(), std::string(name) + std::string(kExeSuffix));
}

}  // namespace intake_test
