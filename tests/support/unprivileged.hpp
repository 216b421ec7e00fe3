// Permission cases say nothing when run as root, which lists, enters and
// changes every directory whatever its mode. As root such a test runs itself
// again in a child as the unprivileged user nobody, with a temporary folder of
// that user's, and takes the child's outcome. The child runs a copy of this
// test program, and of the programs it starts, in a scratch folder of its
// own: the build tree may lie where nobody may not go (a checkout in a folder
// closed to other users), and the user's folders are never opened up for it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tests/support/program.hpp"
#include "tests/support/suite_child.hpp"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace intake_test {

#ifndef _WIN32
// The nearest folder above `path` that other users may not pass through, or
// an empty string when they reach `path`.
inline std::string folder_closed_to_others(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (;;) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return folder;
    if (folder == folder.root_path() || folder.empty()) return {};
    folder = folder.parent_path();
  }
}
#endif

// True when the current test was run in an unprivileged child (its failures
// and skips are this test's); false when the caller itself is unprivileged and
// runs the case. `programs` names what the case starts from beside itself
// (program_beside_this_test), which the child gets beside its copy. Use as:
// `if (ran_as_nobody({"new_alarm_intake"})) return;`.
inline bool ran_as_nobody(std::initializer_list<std::string_view> programs = {}) {
#ifdef _WIN32
  (void)programs;
  return false;
#else
  if (::geteuid() != 0) return false;
  auto skip = [](const std::string& reason) { GTEST_SKIP() << reason; };
  const char* const setpriv = "/usr/bin/setpriv";
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  if (::access(setpriv, X_OK) != 0 || nobody == nullptr || nogroup == nullptr) {
    skip(
        "running as root without setpriv, nobody and nogroup to drop to; root ignores the "
        "permissions this case is about");
    return true;
  }
  suite::HomeDir scratch = runner::expect_ok(suite::HomeDir::create());
  if (const std::string closed = folder_closed_to_others(scratch.path()); !closed.empty()) {
    skip("the temporary folder " + scratch.path() + " lies in " + closed +
         ", which other users may not enter, so nobody cannot run this case there; set "
         "TMPDIR to a folder they may enter");
    return true;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  const std::string temporary = platform::join_path(scratch.path(), "tmp");
  const std::string bin = platform::join_path(scratch.path(), "bin");
  EXPECT_EQ(::chmod(scratch.path().c_str(), 0711), 0);
  EXPECT_TRUE(platform::create_directory(temporary).has_value());
  EXPECT_EQ(::chown(temporary.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  EXPECT_TRUE(platform::create_directory(bin).has_value());
  EXPECT_EQ(::chmod(bin.c_str(), 0711), 0);
  // Copies that nobody may run, whatever the build's own modes are.
  const std::string self = runner::expect_ok(platform::executable_path());
  auto copy = [&bin](const std::string& program) {
    const std::filesystem::path to =
        std::filesystem::path(bin) / std::filesystem::path(program).filename();
    std::error_code error;
    std::filesystem::copy_file(program, to, error);
    EXPECT_FALSE(error) << "copying " << program << ": " << error.message();
    EXPECT_EQ(::chmod(to.c_str(), 0755), 0);
    return to.string();
  };
  const std::string copied_self = copy(self);
  for (const std::string_view program : programs) copy(program_beside_this_test(program));
  if (::testing::Test::HasFailure()) return true;
  const ChildResult run = run_child(setpriv,
                                    {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                     copied_self, "--gtest_filter=" + filter},
                                    {{"TMPDIR", temporary}, {"TEST_TMPDIR", temporary}});
  if (run.exit_status == 0 && run.stdout_bytes.find("[  SKIPPED ] 1 test") != std::string::npos) {
    skip("skipped as nobody:\n" + run.stdout_bytes);
    return true;
  }
  EXPECT_EQ(run.exit_status, 0u) << "as nobody:\n" << run.stdout_bytes << run.stderr_bytes;
  EXPECT_NE(run.stdout_bytes.find("[  PASSED  ] 1 test."), std::string::npos)
      << "as nobody:\n"
      << run.stdout_bytes << run.stderr_bytes;
  return true;
#endif
}

}  // namespace intake_test
