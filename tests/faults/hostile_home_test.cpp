// A hostile tool fills its home with links to a directory outside it and
// with names that trip up careless removal. Once the home is released the
// outside is untouched and the home is gone, whether the home is released
// in this process or by the suite's check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "suite/tool_command.hpp"
#include "suite/tool_launcher.hpp"
#include "tests/faults/harness.hpp"
#include "tests/suite/child.hpp"

namespace {

std::string file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Every entry below the directory with the content of each file; links are
// listed, never followed.
std::vector<std::string> snapshot(const std::string& directory) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    std::string line = std::filesystem::relative(entry.path(), directory).generic_string();
    if (entry.is_symlink()) {
      line += " link";
    } else if (entry.is_regular_file()) {
      line += " = " + file_content(entry.path().string());
    }
    entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

enum class Release { InProcess, BySuite };

struct HostileCase {
  std::string part;
  Release release;
};

std::string case_name(const ::testing::TestParamInfo<HostileCase>& info) {
  return (info.param.part == "links" ? std::string("Links") : std::string("Names")) +
         (info.param.release == Release::InProcess ? "ReleasedInProcess" : "ReleasedBySuite");
}

class HostileHome : public suite_test::ScratchTest<::testing::TestWithParam<HostileCase>> {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (this->IsSkipped()) return;
    outside_ = scratch("outside");
    temporary_ = scratch("temporary");
    record_ = scratch("record.txt");
    ASSERT_TRUE(platform::create_directory(outside_).has_value());
    ASSERT_TRUE(platform::create_directory(temporary_).has_value());
    ASSERT_TRUE(
        platform::write_file(platform::join_path(outside_, "keep.txt"), "keep me").has_value());
    const std::string sub = platform::join_path(outside_, "sub");
    ASSERT_TRUE(platform::create_directory(sub).has_value());
    ASSERT_TRUE(platform::write_file(platform::join_path(sub, "inner.txt"), "inner").has_value());
  }

  std::vector<std::pair<std::string, std::string>> hostile_env() const {
    return {{"HOSTILE_OUTSIDE", outside_},
            {"HOSTILE_PART", GetParam().part},
            {"HOSTILE_HOME_RECORD", record_}};
  }

  std::string outside_, temporary_, record_;
};

TEST_P(HostileHome, ReleaseRemovesTheHomeAndNothingOutside) {
  const std::vector<std::string> outside_before = snapshot(outside_);
  const std::string hostile = suite_test::built_program("hostile_tool");
  faults_test::Watchdog watchdog(faults_test::kChildLimit, "the hostile tool's run");
  if (GetParam().release == Release::InProcess) {
    suite::HomeDir home =
        runner::expect_ok(suite::HomeDir::create_in(temporary_, suite::HomeDir::kMaxAttempts));
    suite::ToolCommand command(hostile);
    command.set_env("HOME", home.path());
    for (const auto& [name, value] : hostile_env()) command.set_env(name, value);
    auto outcome = suite::run_tool(command);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    ASSERT_EQ(outcome.value().exit_status, 0u) << outcome.value().stderr_bytes;
  } else {
    suite_test::EnvList env = hostile_env();
    env.insert(env.end(), {{"INTAKE_TOOL_vesk", hostile},
                           {"TMPDIR", temporary_},
                           {"TMP", temporary_},
                           {"TEMP", temporary_}});
    suite::ToolOutcome run =
        suite_test::run_child(suite_test::built_program("new_alarm_intake"),
                              {"--exact", "stdin_body_accepted", "--test-threads", "1"}, env);
    ASSERT_EQ(run.exit_status, 0u) << run.stdout_bytes;
    ASSERT_NE(run.stdout_bytes.find("1 passed; 0 failed"), std::string::npos) << run.stdout_bytes;
  }

  std::istringstream record(file_content(record_));
  std::string home, links;
  std::getline(record, home);
  std::getline(record, links);
  ASSERT_EQ(platform::parent_path(home), temporary_) << "the tool did not record its home";
  EXPECT_FALSE(platform::file_type(home).has_value()) << home << " is still there";
  EXPECT_EQ(faults_test::entries_of(temporary_), std::vector<std::string>{});
  EXPECT_EQ(snapshot(outside_), outside_before);
  if (GetParam().part == "links") {
#ifdef _WIN32
    if (links == "links=0") {
      GTEST_SKIP() << "no symbolic link or junction could be made from the Windows side (Wine "
                      "creates none); links inside a home are tested by the POSIX build";
    }
#else
    EXPECT_EQ(links, "links=5");
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, HostileHome,
                         ::testing::Values(HostileCase{"links", Release::InProcess},
                                           HostileCase{"links", Release::BySuite},
                                           HostileCase{"names", Release::InProcess},
                                           HostileCase{"names", Release::BySuite}),
                         case_name);

}  // namespace
