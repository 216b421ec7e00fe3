// A permission case that drops to nobody runs wherever the build put its
// program: also in a folder other users may not enter, as in a checkout
// under a closed folder, where nobody cannot reach the build tree.
#include "tests/support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/program.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Run by root, this case is run again as nobody, who starts the program it
// names from beside itself and writes in its temporary folder.
TEST(Unprivileged, TheCaseRunsAsNobodyWithTheProgramsItNames) {
#ifdef _WIN32
  GTEST_SKIP() << "no user to drop to on Windows";
#else
  if (intake_test::ran_as_nobody({"vesk"})) return;
  EXPECT_NE(::geteuid(), 0u);
  const intake_test::ChildResult run =
      intake_test::run_child(intake_test::program_beside_this_test("vesk"), {}, {});
  EXPECT_EQ(run.exit_status, 2u) << run.stderr_bytes;
  suite::HomeDir home = runner::expect_ok(suite::HomeDir::create());
  EXPECT_TRUE(
      platform::write_file(platform::join_path(home.path(), "written.txt"), "x").has_value());
#endif
}

// This program and the tool, copied into a folder closed to other users, run
// the case above: as root it runs as nobody there too, and passes.
TEST(Unprivileged, TheCaseRunsFromAFolderClosedToOtherUsers) {
#ifdef _WIN32
  GTEST_SKIP() << "no user to drop to on Windows";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "only root drops to nobody";
  suite::HomeDir closed = runner::expect_ok(suite::HomeDir::create());
  ASSERT_EQ(::chmod(closed.path().c_str(), 0700), 0);
  const std::string bin = platform::join_path(closed.path(), "bin");
  ASSERT_TRUE(platform::create_directory(bin).has_value());
  std::string copied_self;
  for (const std::string& program : {runner::expect_ok(platform::executable_path()),
                                     intake_test::program_beside_this_test("vesk")}) {
    const std::filesystem::path to =
        std::filesystem::path(bin) / std::filesystem::path(program).filename();
    std::error_code error;
    std::filesystem::copy_file(program, to, error);
    ASSERT_FALSE(error) << program << ": " << error.message();
    if (copied_self.empty()) copied_self = to.string();
  }
  const intake_test::ChildResult run = intake_test::run_child(
      copied_self, {"--gtest_filter=Unprivileged.TheCaseRunsAsNobodyWithTheProgramsItNames"}, {});
  EXPECT_EQ(run.exit_status, 0u) << run.stdout_bytes << run.stderr_bytes;
  EXPECT_NE(run.stdout_bytes.find("[  PASSED  ] 1 test."), std::string::npos) << run.stdout_bytes;
  EXPECT_EQ(run.stdout_bytes.find("SKIPPED"), std::string::npos) << run.stdout_bytes;
#endif
}

}  // namespace
