// What the home fixture lays out in a home directory, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/error.hpp"
#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "suite/home_fixture.hpp"
#include "tests/support/suite_child.hpp"

namespace {

using platform::join_path;

std::string read_file(const std::string& path) {
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A set makes the comparison independent of the order in which the system lists entries. It covers
// one level, dot names included, and throws if the directory cannot be opened.
std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::u8path(directory))) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(SettingsText, IsFortyFivePlusTwiceThePathWithSlashes) {
  for (std::string path : {"C:\\Program Files\\vesk\\vesk.exe", "/usr/bin/vesk", "", "a\\\\b"}) {
    std::string text = suite::settings_text(path);
    // The fixed text is 45 characters and the path appears twice, so "" gives 45 and the 13
    // characters of "/usr/bin/vesk" give 71. Backslashes are replaced one for one, which leaves
    // the length alone.
    EXPECT_EQ(text.size(), 45 + 2 * path.size()) << path;
    EXPECT_EQ(text.find('\\'), std::string::npos) << text;
  }
  EXPECT_EQ(suite::settings_text("C:\\t\\vesk.exe"),
            "{\"env\":{\"VESK\":\"C:/t/vesk.exe\",\"LIVE\":\"C:/t/vesk.exe live\"},\"hooks\":{}}");
  // Inserted verbatim: a quote in the path is not escaped.
  EXPECT_EQ(suite::settings_text("a\"b"),
            "{\"env\":{\"VESK\":\"a\"b\",\"LIVE\":\"a\"b live\"},\"hooks\":{}}");
}

class HomeLayoutTest : public intake_test::ScratchTest<> {
 protected:
  const std::string& home() const { return scratch_->path(); }
};

TEST_F(HomeLayoutTest, LaysOutTheAgentSettingsAndTheToolData) {
  // Placed before the set-up to show that files already in the home survive it unchanged.
  ASSERT_TRUE(
      platform::write_file(join_path(home(), "msg.txt"), "reminder from file\n").has_value());
  suite::ToolCommand command = suite::setup_home(home());

  // Comparing the whole set also catches stray entries, not just missing ones.
  EXPECT_EQ(names_in(home()), (std::set<std::string>{".claude", "msg.txt", "qrn"}));
  EXPECT_EQ(read_file(join_path(home(), "msg.txt")), "reminder from file\n");
  std::string claude = join_path(home(), ".claude");
  EXPECT_EQ(names_in(claude), (std::set<std::string>{"LIVE_AGENT_IDS.json", "settings.json"}));
  std::string settings = read_file(join_path(claude, "settings.json"));
  // The settings carry the path fixed at build time, whereas the command checked further down runs
  // the tool found by the lookup. The two are separate values.
  EXPECT_EQ(settings, suite::settings_text(suite::build_time_tool_path()));
  EXPECT_EQ(settings.size(), 45 + 2 * suite::build_time_tool_path().size());
  EXPECT_EQ(settings.find('\\'), std::string::npos);
  EXPECT_EQ(read_file(join_path(claude, "LIVE_AGENT_IDS.json")), "{\"ids\":[],\"last_used\":\"\"}");
  EXPECT_EQ(platform::file_type(join_path(home(), "qrn")).value(), platform::FileType::Directory);
  EXPECT_TRUE(names_in(join_path(home(), "qrn")).empty());

  EXPECT_EQ(command.program(), intake_test::program_beside_this_test("vesk"));
  // A launcher prefix would become the program and push the tool into the arguments, so an empty
  // list means that the tool is started directly.
  EXPECT_TRUE(command.args().empty());
  // Fatal, because the lines below index three entries.
  ASSERT_EQ(command.env().size(), 3u);
  EXPECT_EQ(command.env()[0].name, "HOME");
  EXPECT_EQ(command.env()[0].value, home());
  EXPECT_EQ(command.env()[1].name, "USERPROFILE");
  EXPECT_EQ(command.env()[1].value, home());
  EXPECT_EQ(command.env()[2].name, "QRN_HOME");
  EXPECT_EQ(command.env()[2].value, join_path(home(), "qrn"));
  EXPECT_FALSE(command.stdin_bytes().has_value());
}

// A step that fails ends the check with the system error's debug form,
// naming the file or folder in the home that the step was making.
TEST_F(HomeLayoutTest, FailedStepEndsTheCheckWithTheUnexpectedError) {
  const auto expect_named = [](const runner::CheckFailure& failure, const std::string& path) {
    EXPECT_TRUE(failure.message.starts_with("unexpected error: ")) << failure.message;
    EXPECT_NE(failure.message.find("PathError { path: " + platform::debug_quote(path) +
                                   ", err: Os { code: "),
              std::string::npos)
        << failure.message;
  };
  for (std::string_view blocker : {".claude", "qrn"}) {
    suite::HomeDir home = runner::expect_ok(suite::HomeDir::create());
    const std::string in_the_way = join_path(home.path(), blocker);
    ASSERT_TRUE(platform::write_file(in_the_way, "in the way").has_value());
    try {
      suite::setup_home(home.path());
      ADD_FAILURE() << "set-up went through with a file named " << blocker;
    } catch (const runner::CheckFailure& failure) {
      expect_named(failure, in_the_way);
    }
  }
  suite::HomeDir home = runner::expect_ok(suite::HomeDir::create());
  std::string claude = join_path(home.path(), ".claude");
  ASSERT_TRUE(platform::create_directories(join_path(claude, "settings.json")).has_value());
  try {
    suite::setup_home(home.path());
    ADD_FAILURE() << "set-up wrote over a directory";
  } catch (const runner::CheckFailure& failure) {
    expect_named(failure, join_path(claude, "settings.json"));
  }
}

}  // namespace
