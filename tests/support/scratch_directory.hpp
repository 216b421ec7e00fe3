// A fresh directory under the system's temporary directory, removed with
// everything in it when the test is done.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/filesystem.hpp"
#include "platform/random.hpp"

namespace intake_test {

class ScratchDirectory {
 public:
  // Created exclusively under a name from the system's random source (or,
  // where there is none, as under Wine, the clock), so runs that share a
  // machine (two build trees, two ctest runs) never meet; a name that is
  // taken is skipped.
  explicit ScratchDirectory(std::string_view prefix = "intake-test") {
    platform::Result<std::string> temp = platform::temp_directory();
    EXPECT_TRUE(temp.has_value());
    const std::string base = temp.has_value() ? temp.value() : std::string(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = platform::join_path(base, std::string(prefix) + "-" + name_bits());
      const platform::Result<void> created = platform::create_directory(path_);
      if (created.has_value()) return;
      if (created.error().kind() != platform::ErrorKind::AlreadyExists) break;
    }
    ADD_FAILURE() << "cannot create a scratch directory under " << base;
  }
  ~ScratchDirectory() { (void)platform::remove_tree(path_); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string at(std::string_view name) const { return platform::join_path(path_, name); }

  // Writes `bytes` as file `name` in the directory at the relative path
  // (components separated by "/"), creating the directories first.
  std::string write(const std::string& relative_directory, const std::string& name,
                    const std::string& bytes) const {
    std::string directory = path_;
    std::size_t start = 0;
    while (start <= relative_directory.size()) {
      const std::size_t end =
          std::min(relative_directory.find('/', start), relative_directory.size());
      directory = platform::join_path(directory, relative_directory.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_TRUE(platform::create_directories(directory).has_value()) << directory;
    const std::string file = platform::join_path(directory, name);
    EXPECT_TRUE(platform::write_file(file, bytes).has_value()) << file;
    return file;
  }

 private:
  static std::string name_bits() {
    std::array<std::byte, 8> bytes{};
    if (!platform::fill_os_random(bytes).has_value()) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      for (std::byte& byte : bytes)
        byte = static_cast<std::byte>(now >> (8 * (&byte - bytes.data())));
    }
    std::string hex;
    for (std::byte byte : bytes) {
      hex += "0123456789abcdef"[std::to_integer<unsigned>(byte) >> 4];
      hex += "0123456789abcdef"[std::to_integer<unsigned>(byte) & 15];
    }
    return hex;
  }

  std::string path_;
};

}  // namespace intake_test
