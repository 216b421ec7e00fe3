// A hostile tool fills its home with links to a directory outside it, with
// names that trip up careless removal, with a tree deeper than any path, with
// directories its owner may not list or enter, or with a link that leads the
// kept artefacts of a failed check into the home itself. Once the home is
// released the outside is untouched and the home is gone, whether the home is
// released in this process or by the suite's check, with failed checks' homes
// kept or not; the suite still reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "suite/tool_command.hpp"
#include "suite/tool_launcher.hpp"
#include "tests/support/deep_tree.hpp"
#include "tests/support/suite_child.hpp"
#include "tests/support/unprivileged.hpp"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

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

// Whether the tool fails its check, with INTAKE_KEEP_FAILED set, so that the
// suite copies the home before removing it.
enum class Keep { No, Failed };

struct HostileCase {
  std::string part;
  Release release;
  Keep keep = Keep::No;
};

std::string case_name(const ::testing::TestParamInfo<HostileCase>& info) {
  std::string name;
  bool capital = true;
  for (const char c : info.param.part) {
    if (c == '-') {
      capital = true;
      continue;
    }
    name += capital ? static_cast<char>(c - 'a' + 'A') : c;
    capital = false;
  }
  name += info.param.release == Release::InProcess ? "ReleasedInProcess" : "ReleasedBySuite";
  if (info.param.keep == Keep::Failed) name += "Kept";
  return name;
}

class HostileHome : public intake_test::ScratchTest<::testing::TestWithParam<HostileCase>> {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (this->IsSkipped()) return;
    outside_ = scratch("outside");
    temporary_ = scratch("temporary");
    record_ = scratch("record.txt");
    kept_ = scratch("kept");
    ASSERT_TRUE(platform::create_directory(outside_).has_value());
    ASSERT_TRUE(platform::create_directory(temporary_).has_value());
    ASSERT_TRUE(
        platform::write_file(platform::join_path(outside_, "keep.txt"), "keep me").has_value());
    const std::string sub = platform::join_path(outside_, "sub");
    ASSERT_TRUE(platform::create_directory(sub).has_value());
    ASSERT_TRUE(platform::write_file(platform::join_path(sub, "inner.txt"), "inner").has_value());
  }

  intake_test::EnvList hostile_env() const {
    intake_test::EnvList env = {{"HOSTILE_OUTSIDE", outside_},
                                {"HOSTILE_PART", GetParam().part},
                                {"HOSTILE_HOME_RECORD", record_},
                                {"HOSTILE_DEPTH", std::to_string(intake_test::kDeepLevels)},
                                {"HOSTILE_KEEP", kept_}};
    if (GetParam().keep == Keep::Failed) env.push_back({"HOSTILE_FAIL", "1"});
    return env;
  }

  // What the suite kept of the failed check: the whole home, a record of the
  // runs and the replay script; or, when the kept folder leads into the home
  // itself, nothing, and one line saying so.
  void expect_kept(const intake_test::ChildResult& run) const {
    const std::string folder = platform::join_path(kept_, "stdin_body_accepted");
    if (GetParam().part == "keep-link") {
      EXPECT_NE(run.stderr_bytes.find("error: the failure artefacts of stdin_body_accepted could "
                                      "not be kept in "),
                std::string::npos)
          << run.stderr_bytes;
      EXPECT_NE(run.stderr_bytes.find("destination is inside its source"), std::string::npos)
          << run.stderr_bytes;
      return;
    }
    EXPECT_EQ(run.stderr_bytes.find("error:"), std::string::npos) << run.stderr_bytes;
    EXPECT_EQ(platform::file_type(platform::join_path(folder, "run.json"))
                  .value_or(platform::FileType::Other),
              platform::FileType::Regular);
#ifdef _WIN32
    const char* replay = "replay.cmd";
#else
    const char* replay = "replay.sh";
#endif
    EXPECT_EQ(platform::file_type(platform::join_path(folder, replay))
                  .value_or(platform::FileType::Other),
              platform::FileType::Regular);
    const std::string home = platform::join_path(folder, "home");
    if (GetParam().part == "deep") {
      EXPECT_EQ(intake_test::measure_deep_tree(home).levels, intake_test::kDeepLevels);
    }
    if (GetParam().part == "locked") {
      const std::string json = file_content(platform::join_path(folder, "run.json"));
      for (const char* name : {"cache-0", "cache-64", "cache-128", "cache-192"}) {
        EXPECT_NE(json.find(name), std::string::npos) << name << " is not listed in " << json;
      }
    }
  }

  std::string outside_, temporary_, record_, kept_;
};

TEST_P(HostileHome, ReleaseRemovesTheHomeAndNothingOutside) {
#ifdef _WIN32
  if (GetParam().part == "locked" || GetParam().part == "keep-link") {
    GTEST_SKIP() << "POSIX only: directory modes, and a link made from the Windows side (Wine "
                    "makes none)";
  }
#endif
  // The directories the owner may not enter mean nothing to root.
  if (intake_test::ran_as_nobody({"hostile_tool", "new_alarm_intake"})) return;
  const std::vector<std::string> outside_before = snapshot(outside_);
  const std::string hostile = intake_test::program_beside_this_test("hostile_tool");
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
    intake_test::EnvList env = hostile_env();
    env.insert(env.end(), {{"INTAKE_TOOL_vesk", hostile},
                           {"TMPDIR", temporary_},
                           {"TMP", temporary_},
                           {"TEMP", temporary_}});
    if (GetParam().keep == Keep::Failed) env.push_back({"INTAKE_KEEP_FAILED", kept_});
    intake_test::ChildResult run =
        intake_test::run_child(intake_test::program_beside_this_test("new_alarm_intake"),
                               {"--exact", "stdin_body_accepted", "--test-threads", "1"}, env);
    if (GetParam().keep == Keep::No) {
      ASSERT_EQ(run.exit_status, 0u) << run.stdout_bytes << run.stderr_bytes;
      ASSERT_NE(run.stdout_bytes.find("1 passed; 0 failed"), std::string::npos) << run.stdout_bytes;
    } else {
      ASSERT_EQ(run.exit_status, 101u) << run.stdout_bytes << run.stderr_bytes;
      ASSERT_NE(run.stdout_bytes.find("0 passed; 1 failed"), std::string::npos) << run.stdout_bytes;
      expect_kept(run);
    }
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

INSTANTIATE_TEST_SUITE_P(
    Tools, HostileHome,
    ::testing::Values(
        HostileCase{"links", Release::InProcess}, HostileCase{"links", Release::BySuite},
        HostileCase{"names", Release::InProcess}, HostileCase{"names", Release::BySuite},
        HostileCase{"names", Release::BySuite, Keep::Failed},
        HostileCase{"deep", Release::InProcess}, HostileCase{"deep", Release::BySuite},
        HostileCase{"deep", Release::BySuite, Keep::Failed},
        HostileCase{"locked", Release::InProcess}, HostileCase{"locked", Release::BySuite},
        HostileCase{"locked", Release::BySuite, Keep::Failed},
        HostileCase{"keep-link", Release::BySuite, Keep::Failed}),
    case_name);

#ifndef _WIN32
class HomeOnAMount : public intake_test::ScratchTest<> {};

// A home the suite cannot remove (here one holding a mount, which no removal
// enters) is named in one line after the report, and the run fails although
// its check passed, whether the check's home would be kept or not.
TEST_F(HomeOnAMount, AnUnremovableHomeIsNamedOnceAndFailsTheRun) {
  if (IsSkipped()) return;
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string hostile = intake_test::program_beside_this_test("hostile_tool");
  for (const bool keeping : {false, true}) {
    const std::string round = keeping ? "keeping" : "plain";
    const std::string outside = scratch(round + "-outside");
    const std::string temporary = scratch(round + "-temporary");
    const std::string record_file = scratch(round + "-record.txt");
    ASSERT_TRUE(platform::create_directory(outside).has_value());
    ASSERT_TRUE(platform::create_directory(temporary).has_value());
    intake_test::EnvList env = {{"HOSTILE_OUTSIDE", outside},
                                {"HOSTILE_PART", "mount"},
                                {"HOSTILE_HOME_RECORD", record_file},
                                {"INTAKE_TOOL_vesk", hostile},
                                {"TMPDIR", temporary}};
    if (keeping) env.push_back({"INTAKE_KEEP_FAILED", scratch("kept")});
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "the mounting tool's run");
    const intake_test::ChildResult run =
        intake_test::run_child(intake_test::program_beside_this_test("new_alarm_intake"),
                               {"--exact", "stdin_body_accepted", "--test-threads", "1"}, env);
    std::istringstream record(file_content(record_file));
    std::string home, links, mounts;
    std::getline(record, home);
    std::getline(record, links);
    std::getline(record, mounts);
    ASSERT_EQ(platform::parent_path(home), temporary) << "the tool did not record its home";
    if (mounts != "mounts=1") GTEST_SKIP() << "the tool's bind mount was refused here";
    const std::string point = platform::join_path(home, "mounted");
    struct Unmount {
      std::string point;
      ~Unmount() { (void)::umount2(point.c_str(), MNT_DETACH); }
    } unmount{point};

    EXPECT_EQ(run.exit_status, 101u) << round << ": " << run.stderr_bytes;
    EXPECT_NE(run.stdout_bytes.find("1 passed; 0 failed"), std::string::npos) << run.stdout_bytes;
    std::vector<std::string> errors;
    std::istringstream lines(run.stderr_bytes);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("error:")) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u) << round << ": " << run.stderr_bytes;
    EXPECT_TRUE(errors[0].starts_with("error: the home " + home + " could not be removed: "))
        << errors[0];
    EXPECT_NE(run.stderr_bytes.find("CrossesDevices"), std::string::npos) << run.stderr_bytes;
    EXPECT_TRUE(platform::file_type(point).has_value()) << "the mount's content was entered";
  }
}

// A disk that fills up while a home is set up fails the check naming the
// file that was being written in that home, and the home still goes.
TEST_F(HomeOnAMount, AFullDiskAtSetupNamesTheFileInTheHome) {
  if (IsSkipped()) return;
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string full = scratch("full");
  ASSERT_TRUE(platform::create_directory(full).has_value());
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mount of a small tmpfs refused here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string point;
    ~Unmount() { (void)::umount2(point.c_str(), MNT_DETACH); }
  } unmount{full};
  {
    // Directories take no room on it; a file's first byte then finds none.
    std::FILE* filler = std::fopen(platform::join_path(full, "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
  }
  faults_test::Watchdog watchdog(faults_test::kChildLimit, "the run on a full disk");
  const intake_test::ChildResult run = intake_test::run_child(
      intake_test::program_beside_this_test("new_alarm_intake"),
      {"--exact", "stdin_body_accepted", "--test-threads", "1"}, {{"TMPDIR", full}});
  EXPECT_EQ(run.exit_status, 101u) << run.stdout_bytes << run.stderr_bytes;
  const std::string named = "PathError { path: \"" + full + "/.tmp";
  const std::size_t at = run.stdout_bytes.find(named);
  ASSERT_NE(at, std::string::npos) << run.stdout_bytes;
  EXPECT_EQ(run.stdout_bytes.find("/.claude/settings.json\"", at), at + named.size() + 6)
      << run.stdout_bytes;
  EXPECT_NE(run.stdout_bytes.find("StorageFull"), std::string::npos) << run.stdout_bytes;
  EXPECT_EQ(faults_test::entries_of(full), std::vector<std::string>{"filler"});
}
#endif

}  // namespace
