// A fresh directory under the system's temporary directory, removed with
// everything in it when the test is done.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/filesystem.hpp"
#include "platform/fresh_name.hpp"

namespace intake_test {

class ScratchDirectory {
 public:
  // Created exclusively under a fresh name, so runs that share a machine
  // (two build trees, two ctest runs) never meet; a name that is taken is
  // skipped.
  explicit ScratchDirectory(std::string_view prefix = "intake-test") {
    platform::Result<std::string> temp = platform::temp_directory();
    EXPECT_TRUE(temp.has_value());
    const std::string base = temp.has_value() ? temp.value() : std::string(".");
    platform::NameDraw draw({std::string(prefix) + "-", platform::kHexDigits, 16});
    const platform::Result<std::string> name =
        platform::take_fresh_name(draw, 100, [&](const std::string& drawn) {
          return platform::create_directory(platform::join_path(base, drawn));
        });
    if (name.has_value()) {
      path_ = platform::join_path(base, name.value());
      return;
    }
    ADD_FAILURE() << "cannot create a scratch directory under " << base << ": "
                  << name.error().debug();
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
  std::string path_;
};

}  // namespace intake_test
