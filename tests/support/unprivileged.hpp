// Permission cases say nothing when run as root, which lists, enters and
// changes every directory whatever its mode. As root such a test runs itself
// again in a child as the unprivileged user nobody, with a temporary folder of
// that user's, and takes the child's outcome.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/suite_child.hpp"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace intake_test {

// True when the current test was run in an unprivileged child (its failures
// and skips are this test's); false when the caller itself is unprivileged and
// runs the case. Use as: `if (ran_as_nobody()) return;`.
inline bool ran_as_nobody() {
#ifdef _WIN32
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
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  suite::HomeDir scratch = runner::expect_ok(suite::HomeDir::create());
  const std::string temporary = platform::join_path(scratch.path(), "tmp");
  EXPECT_EQ(::chmod(scratch.path().c_str(), 0711), 0);
  EXPECT_TRUE(platform::create_directory(temporary).has_value());
  EXPECT_EQ(::chown(temporary.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  const ChildResult run =
      run_child(setpriv,
                {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                 runner::expect_ok(platform::executable_path()), "--gtest_filter=" + filter},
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
