// A suite library built with a tool path that holds every character a build
// script or a C++ literal could misread: blanks, backslashes (one of them
// before letters that would make a tab or a line feed), a double quote, `$`,
// `${...}`, `@...@`, `;`, `#` and a non-ASCII letter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/filesystem.hpp"
#include "suite/home_fixture.hpp"
#include "tests/support/suite_child.hpp"

namespace {

// The path as tests/suite/CMakeLists.txt gives it, byte for byte.
constexpr std::string_view kConfiguredPath =
    "/odd dir\\new\\tab\\x41\"q $HOME ${HOME} @PROJECT_NAME@;x#y caf\xC3\xA9"
    "7/vesk";

std::string read_file(const std::string& path) {
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(BuildTimeToolPath, ArrivesByteForByte) {
  EXPECT_EQ(suite::build_time_tool_path(), kConfiguredPath);
}

class ToolPathSettingsTest : public intake_test::ScratchTest<> {};

// Backslashes become slashes; everything else is written as it is.
TEST_F(ToolPathSettingsTest, SettingsFileHoldsThePathWithSlashes) {
  suite::setup_home(scratch_->path());
  const std::string settings_path =
      "/odd dir/new/tab/x41\"q $HOME ${HOME} @PROJECT_NAME@;x#y caf\xC3\xA9"
      "7/vesk";
  EXPECT_EQ(read_file(platform::join_path(scratch_->path(), ".claude/settings.json")),
            "{\"env\":{\"VESK\":\"" + settings_path + "\",\"LIVE\":\"" + settings_path +
                " live\"},\"hooks\":{}}");
}

}  // namespace
