// Home directories: naming, collisions, creation failures and removal.
#include "suite/home_dir.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.hpp"
#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "tests/support/unprivileged.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using platform::FileType;

bool is_directory(const std::string& path) {
  // Any error, a missing path included, counts as "not a directory".
  platform::Result<FileType> type = platform::file_type(path);
  return type.has_value() && type.value() == FileType::Directory;
}

// A scratch base directory for the creation tests, removed afterwards.
class HomeDirTest : public ::testing::Test {
 protected:
  // The base is itself a HomeDir, so the code under test also cleans up whatever the tests leave
  // in it.
  void SetUp() override { base_.emplace(runner::expect_ok(suite::HomeDir::create())); }
  const std::string& base() const { return base_->path(); }
  std::optional<suite::HomeDir> base_;
};

TEST_F(HomeDirTest, NameIsTmpAndSixLettersOrDigitsInTheTemporaryDirectory) {
  platform::Result<std::string> temp = platform::temp_directory();
  ASSERT_TRUE(temp.has_value());
  suite::HomeDir home = runner::expect_ok(suite::HomeDir::create());
  EXPECT_EQ(platform::parent_path(home.path()), temp.value());
  std::string_view name = platform::last_component(home.path());
  // Four characters of ".tmp" plus six drawn ones make 10. The ASSERT keeps the substr calls below
  // within range.
  ASSERT_EQ(name.size(), 10u) << name;
  EXPECT_EQ(name.substr(0, 4), ".tmp");
  for (char c : name.substr(4)) {
    EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << c;
  }
  EXPECT_TRUE(is_directory(home.path()));
}

TEST_F(HomeDirTest, ReleaseRemovesTheWholeTree) {
  std::string path;
  {
    // The second argument is the number of names to try before giving up.
    suite::HomeDir home = runner::expect_ok(suite::HomeDir::create_in(base(), 16));
    path = home.path();
    std::string deep = platform::join_path(platform::join_path(path, "a"), "b");
    ASSERT_TRUE(platform::create_directories(deep).has_value());
    ASSERT_TRUE(platform::write_file(platform::join_path(deep, "f.txt"), "x").has_value());
    ASSERT_TRUE(platform::write_file(platform::join_path(path, "top.txt"), "y").has_value());
    // Ownership passes to `moved`. At the closing brace `moved` is destroyed first and removes the
    // tree, then the emptied `home` is destroyed and must cope with having nothing to remove.
    suite::HomeDir moved = std::move(home);
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(platform::file_type(path).has_value());
}

TEST_F(HomeDirTest, CollidingNameIsSkipped) {
  constexpr std::uint64_t kSeed = 42;
  // `first` has to stay alive for the whole test, since its destruction would free the name that
  // the second call is meant to run into.
  suite::HomeDir first = runner::expect_ok(suite::HomeDir::create_in(base(), 1, kSeed));
  // The same seed draws the same first name, which now exists.
  suite::HomeDir second = runner::expect_ok(suite::HomeDir::create_in(base(), 2, kSeed));
  // With two attempts allowed, the first draw collides and the second yields another name.
  EXPECT_NE(second.path(), first.path());
  EXPECT_EQ(platform::parent_path(second.path()), base());
  EXPECT_TRUE(is_directory(second.path()));
}

TEST_F(HomeDirTest, AllAttemptsCollidingIsTooManyTemporaryFiles) {
  constexpr std::uint64_t kSeed = 7;
  suite::HomeDir first = runner::expect_ok(suite::HomeDir::create_in(base(), 1, kSeed));
  // The single attempt draws the name that `first` holds, so no attempt is left.
  platform::Result<suite::HomeDir> again = suite::HomeDir::create_in(base(), 1, kSeed);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), platform::ErrorKind::AlreadyExists);
  // Here the path is the base directory, because no single attempt is to blame. A system error
  // names the attempted path instead, as expect_attempt_failure checks.
  EXPECT_EQ(
      again.error().debug(),
      "Custom { kind: AlreadyExists, error: PathError { path: " + platform::debug_quote(base()) +
          ", err: Custom { kind: AlreadyExists, error: \"too many temporary files exist\" } } }");
}

// The debug form of a failed attempt: the attempt's path, then the system error.
void expect_attempt_failure(const platform::Error& error, const std::string& base,
                            platform::ErrorKind kind) {
  EXPECT_EQ(error.kind(), kind) << error.debug();
  // The start of the path is quoted as a whole, so any escaping in the base matches what the error
  // prints.
  std::string prefix =
      "Custom { kind: " + std::string(platform::kind_name(kind)) +
      ", error: PathError { path: " + platform::debug_quote(platform::join_path(base, ".tmp"));
  prefix.pop_back();  // the closing quote: six name characters follow
  std::string debug = error.debug();
  // Returns before the substr below, which throws if its start lies past the end of the text.
  ASSERT_TRUE(debug.starts_with(prefix)) << debug;
  // Skips the six random characters, then compares the 17 characters from the closing quote to
  // "code". The number and message after it depend on the system and are left out.
  EXPECT_EQ(debug.substr(prefix.size() + 6, 17), "\", err: Os { code") << debug;
}

// Works as root too: nothing can be created below a regular file.
TEST_F(HomeDirTest, BaseThatIsAFileFailsWithTheAttemptPath) {
  std::string file = platform::join_path(base(), "file");
  ASSERT_TRUE(platform::write_file(file, "").has_value());
  platform::Result<suite::HomeDir> home = suite::HomeDir::create_in(file, 16);
  ASSERT_FALSE(home.has_value());
#ifdef _WIN32
  // The same obstacle has a different name on each system: Windows reports a path that was not
  // found, POSIX a component that is not a directory.
  expect_attempt_failure(home.error(), file, platform::ErrorKind::NotFound);
#else
  expect_attempt_failure(home.error(), file, platform::ErrorKind::NotADirectory);
#endif
}

TEST_F(HomeDirTest, UnwritableBaseFailsWithTheAccessError) {
#ifdef _WIN32
  GTEST_SKIP() << "no unwritable directory can be made portably from here under Wine";
#else
  // Root could create entries in the directory despite its mode, so this too needs an ordinary
  // user.
  if (intake_test::ran_as_nobody()) return;
  std::string locked = platform::join_path(base(), "locked");
  ASSERT_TRUE(platform::create_directory(locked).has_value());
  ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
  // The result is kept and checked only after the mode is back at 0700, because a failing ASSERT
  // returns at once and would leave a locked directory for the clean-up of the base.
  platform::Result<suite::HomeDir> home = suite::HomeDir::create_in(locked, 16);
  ::chmod(locked.c_str(), 0700);
  ASSERT_FALSE(home.has_value());
  expect_attempt_failure(home.error(), locked, platform::ErrorKind::PermissionDenied);
#endif
}

}  // namespace
