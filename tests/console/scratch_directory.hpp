// A fresh directory under the system's temporary directory, removed with
// everything in it when the test is done.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/filesystem.hpp"
#include "platform/random.hpp"

namespace runner::testing {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::array<std::byte, 8> random{};
    EXPECT_TRUE(platform::fill_os_random(random).ok());
    std::string name = "console-test-";
    for (std::byte b : random) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(b));
      name += hex;
    }
    platform::Result<std::string> temp = platform::temp_directory();
    EXPECT_TRUE(temp.ok());
    path_ = platform::join_path(temp.ok() ? temp.value() : std::string("."), name);
    EXPECT_TRUE(platform::create_directory(path_).ok()) << path_;
  }
  ~ScratchDirectory() { (void)platform::remove_tree(path_); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }

  // Writes `bytes` at the relative path, creating the directories in front of it.
  std::string write(const std::string& relative_directory, const std::string& name,
                    const std::string& bytes) const {
    const std::string directory = platform::join_path(path_, relative_directory);
    EXPECT_TRUE(platform::create_directories(directory).ok()) << directory;
    const std::string file = platform::join_path(directory, name);
    EXPECT_TRUE(platform::write_file(file, bytes).ok()) << file;
    return file;
  }

 private:
  std::string path_;
};

}  // namespace runner::testing
