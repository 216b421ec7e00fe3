// File-system services: whole-file writes, directory creation, status and
// link-safe tree removal.
#include "platform/filesystem.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/directory.hpp"
#include "platform/random.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "tests/support/deep_tree.hpp"
#include "tests/support/unprivileged.hpp"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

using platform::FileType;
using platform::join_path;

std::string read_file(const std::string& path) {
  // Binary mode keeps Windows from turning "\r\n" into "\n", so the comparison sees the bytes on
  // disk. A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class FilesystemTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory. The optional lets SetUp create it, and destroying the
  // fixture removes it with whatever the test left inside.
  void SetUp() override { scratch_.emplace(runner::expect_ok(suite::HomeDir::create())); }
  std::string at(std::string_view name) const { return join_path(scratch_->path(), name); }
  std::optional<suite::HomeDir> scratch_;
};

TEST_F(FilesystemTest, WriteFileCreatesAndReplacesWhole) {
  std::string file = at("f.bin");
  // The explicit length is needed because a plain literal would end at the NUL: 12 letters and
  // blanks, then "\0\r\n", make 15 bytes.
  ASSERT_TRUE(platform::write_file(file, std::string("long content\0\r\n", 15)).has_value());
  EXPECT_EQ(read_file(file), std::string("long content\0\r\n", 15));
  // The second text is shorter on purpose: 5 bytes over 15 would leave 10 old ones behind if the
  // file were not cut to its new length.
  ASSERT_TRUE(platform::write_file(file, "short").has_value());
  EXPECT_EQ(read_file(file), "short");
}

// The writer of the suite's own files: a new name gets the bytes; whatever
// already stands at the name (a file, a link planted to redirect the write)
// is an error naming the file, and stays exactly as it was.
TEST_F(FilesystemTest, WriteNewFileWritesOnlyWhereNothingStands) {
  ASSERT_TRUE(platform::write_file(at("precious"), "precious").has_value());
  ASSERT_TRUE(platform::write_file(at("taken"), "earlier").has_value());
  struct Case {
    std::string name;
    bool planted_link;
  };
  std::vector<Case> cases = {{"fresh", false}, {"taken", false}};
#ifndef _WIN32
  // No link can be made from the Windows side under Wine.
  ASSERT_EQ(::symlink(at("precious").c_str(), at("link").c_str()), 0);
  ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
  cases.push_back({"link", true});
  cases.push_back({"dangling", true});
#endif
  const platform::Directory folder = runner::expect_ok(platform::Directory::open(scratch_->path()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Result<void> written = folder.write_new_file(c.name, "new bytes");
    if (c.name == "fresh") {
      ASSERT_TRUE(written.has_value()) << written.error().debug();
      EXPECT_EQ(read_file(at(c.name)), "new bytes");
      continue;
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), platform::ErrorKind::AlreadyExists);
    EXPECT_NE(written.error().debug().find(platform::debug_quote(at(c.name))), std::string::npos)
        << written.error().debug();
    if (c.name == "taken") {
      EXPECT_EQ(read_file(at(c.name)), "earlier");
    }
    EXPECT_EQ(c.planted_link, std::filesystem::is_symlink(std::filesystem::u8path(at(c.name))));
  }
  EXPECT_EQ(read_file(at("precious")), "precious");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(at("nowhere"))));
}

// A file whose bytes did not all reach the system is not reported as written.
TEST(WriteFile, RefusedWriteIsReturned) {
#ifdef _WIN32
  GTEST_SKIP() << "no file under Wine refuses a write or a close after opening: NUL accepts "
                  "everything, a pipe needs a reader that the write itself would have to drop, "
                  "and CloseHandle on a written file does not fail there";
#else
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  // /dev/full opens normally and fails writes with "no space left". Eight bytes fit in any stdio
  // buffer, so a buffering writer would meet the error only when it flushes or closes, and must
  // report that too.
  const auto written = platform::write_file("/dev/full", "settings");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), platform::ErrorKind::StorageFull) << written.error().debug();
#endif
}

TEST_F(FilesystemTest, CreateDirectoryRefusesATakenName) {
  ASSERT_TRUE(platform::create_directory(at("d")).has_value());
  platform::Result<void> again = platform::create_directory(at("d"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), platform::ErrorKind::AlreadyExists);
  // Neither "x" nor "y" exists here, so success would mean that the missing parent was made along
  // the way.
  platform::Result<void> nested = platform::create_directory(join_path(at("x"), "y"));
  EXPECT_FALSE(nested.has_value()) << "must not create ancestors";
}

TEST_F(FilesystemTest, CreateDirectoriesMakesAncestorsAndAcceptsExisting) {
  std::string deep = join_path(join_path(at("a"), "b"), "c");
  ASSERT_TRUE(platform::create_directories(deep).has_value());
  // The repeat finds all three levels in place and must still succeed, unlike create_directory,
  // which reports AlreadyExists.
  ASSERT_TRUE(platform::create_directories(deep).has_value());
  EXPECT_EQ(platform::file_type(deep).value(), FileType::Directory);
  ASSERT_TRUE(platform::write_file(at("file"), "").has_value());
  // Existing is accepted for directories alone: a regular file fails both as the last component
  // and, on the next line, as an ancestor.
  EXPECT_FALSE(platform::create_directories(at("file")).has_value());
  EXPECT_FALSE(platform::create_directories(join_path(at("file"), "below")).has_value());
}

TEST_F(FilesystemTest, FileTypeOfEachKind) {
  ASSERT_TRUE(platform::write_file(at("file"), "").has_value());
  EXPECT_EQ(platform::file_type(at("file")).value(), FileType::Regular);
  EXPECT_EQ(platform::file_type(scratch_->path()).value(), FileType::Directory);
  platform::Result<FileType> missing = platform::file_type(at("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), platform::ErrorKind::NotFound);
}

TEST(Paths, ParentAndLastComponent) {
  const char s = platform::kPathSeparator;
  std::string path = std::string("top") + s + "deps" + s + "suite";
  EXPECT_EQ(platform::parent_path(path), std::string("top") + s + "deps");
  // Applying the two functions in turn gives the name of the containing directory:
  // "top/deps/suite" becomes "top/deps", then "deps".
  EXPECT_EQ(platform::last_component(platform::parent_path(path)), "deps");
  // A bare name has an empty parent, which keeps it distinct from a file in the root, whose parent
  // is the root itself.
  EXPECT_EQ(platform::parent_path("name"), "");
  // A separator already at the end of the first part is not doubled.
  EXPECT_EQ(platform::join_path(std::string("a") + s, "b"), std::string("a") + s + "b");
#ifdef _WIN32
  // The root keeps its separator, since "C:" alone means the current directory of that drive.
  EXPECT_EQ(platform::parent_path("C:\\suite.exe"), "C:\\");
  EXPECT_EQ(platform::last_component("C:\\dir/suite.exe"), "suite.exe");
#else
  EXPECT_EQ(platform::parent_path("/suite"), "/");
#endif
}

TEST(ExecutablePath, NamesThisTest) {
  platform::Result<std::string> self = platform::executable_path();
  ASSERT_TRUE(self.has_value()) << self.error().debug();
  // A prefix is compared so that an ending such as ".exe" does not matter.
  EXPECT_TRUE(platform::last_component(self.value()).starts_with("suite_tests"));
  EXPECT_EQ(platform::file_type(self.value()).value(), FileType::Regular);
}

TEST(TempDirectory, IsAnExistingAbsoluteDirectory) {
  platform::Result<std::string> temp = platform::temp_directory();
  ASSERT_TRUE(temp.has_value()) << temp.error().debug();
  EXPECT_TRUE(std::filesystem::u8path(temp.value()).is_absolute()) << temp.value();
  // A trailing separator is tolerated up to three characters, which covers roots such as "/" and
  // "C:\". Elsewhere it would upset comparisons with parent_path, which drops the separator.
  EXPECT_FALSE(platform::is_path_separator(temp.value().back()) && temp.value().size() > 3);
  EXPECT_EQ(platform::file_type(temp.value()).value(), FileType::Directory);
}

TEST(OsRandom, FillsTheBuffer) {
  std::array<std::byte, 64> buffer{};
  platform::Result<void> filled = platform::fill_os_random(buffer);
#ifdef _WIN32
  if (!filled.has_value())
    GTEST_SKIP() << "no ProcessPrng on this system (Wine 8): " << filled.error().debug();
#endif
  ASSERT_TRUE(filled.has_value()) << filled.error().debug();
  std::array<std::byte, 64> zero{};
  // The buffer started as zeros, so an untouched one is caught. Real random bytes would all be
  // zero with a chance of 1 in 2^512.
  EXPECT_NE(buffer, zero);
}

TEST_F(FilesystemTest, RemoveTreeOfAFileOrAMissingPath) {
  ASSERT_TRUE(platform::write_file(at("file"), "x").has_value());
  EXPECT_TRUE(platform::remove_tree(at("file")).has_value());
  EXPECT_FALSE(platform::file_type(at("file")).has_value());
  // Removing what is not there is an error, so a caller that does not mind has to check for
  // NotFound.
  platform::Result<void> missing = platform::remove_tree(at("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), platform::ErrorKind::NotFound);
}

// Links inside the tree are removed as links; what they point to survives.
TEST_F(FilesystemTest, RemoveTreeNeverFollowsLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine cannot make a link from the Windows side; covered by the POSIX build";
#else
  std::string outside = at("outside");
  ASSERT_TRUE(platform::create_directory(outside).has_value());
  ASSERT_TRUE(platform::write_file(join_path(outside, "keep.txt"), "precious").has_value());
  std::string tree = at("tree");
  ASSERT_TRUE(platform::create_directories(join_path(tree, "sub")).has_value());
  ASSERT_TRUE(platform::write_file(join_path(tree, "own.txt"), "x").has_value());
  // Links sit at two depths, and a file link joins them below, so "keep.txt" can be reached from
  // the tree by three routes.
  std::filesystem::create_directory_symlink(outside, join_path(tree, "dir-link"));
  std::filesystem::create_directory_symlink(outside,
                                            join_path(join_path(tree, "sub"), "deep-link"));
  std::filesystem::create_symlink(join_path(outside, "keep.txt"), join_path(tree, "file-link"));

  EXPECT_TRUE(platform::remove_tree(tree).has_value());
  // symlink_status looks at the entry itself. Plain exists follows links and would call a dangling
  // link absent although it is still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree)));
  EXPECT_EQ(read_file(join_path(outside, "keep.txt")), "precious");

  // A link given as the root is removed as a link too.
  std::string root_link = at("root-link");
  std::filesystem::create_directory_symlink(outside, root_link);
  EXPECT_TRUE(platform::remove_tree(root_link).has_value());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root_link)));
  EXPECT_EQ(read_file(join_path(outside, "keep.txt")), "precious");
#endif
}

// What a tool may leave in its home, each of which removal must take whole:
// as an ordinary user (the removal of a directory the owner may not list,
// enter or change depends on it), leaving nothing outside.
TEST_F(FilesystemTest, RemoveTreeTakesWhatAToolLeft) {
  // Root is not held back by permission bits, so the locked cases prove something only for an
  // ordinary user. When the call returns true, this process has nothing more to do.
  if (intake_test::ran_as_nobody()) return;
  struct Case {
    const char* name;
    std::function<void(const std::string& tree)> make;
    bool posix_only;
  };
  // A directory of the mode, holding a file and a directory of the same mode.
  auto locked = [](unsigned mode) {
    // The mode is captured by value because this closure outlives the call to `locked` that made
    // it.
    return [mode](const std::string& tree) {
#ifndef _WIN32
      const std::string cache = join_path(tree, "cache");
      const std::string inner = join_path(cache, "inner");
      ASSERT_TRUE(platform::create_directories(inner).has_value());
      ASSERT_TRUE(platform::write_file(join_path(inner, "entry.txt"), "x").has_value());
      ASSERT_TRUE(platform::write_file(join_path(cache, "entry.txt"), "x").has_value());
      // The inner directory is locked first: once "cache" loses its search bit, as with mode 0 or
      // 0200, an ordinary user can no longer reach "inner" by path.
      ASSERT_EQ(::chmod(inner.c_str(), mode), 0);
      ASSERT_EQ(::chmod(cache.c_str(), mode), 0);
#else
      (void)tree;
      (void)mode;
#endif
    };
  };
  // Never created, so the link made to it dangles. Each case checks afterwards that it still does
  // not exist.
  const std::string target = at("target");
  // The modes take away different rights: 0500 lists and enters but cannot delete entries, 0100
  // only enters, 0300 enters and changes but cannot list, 0200 lacks the search bit that its write
  // bit needs, and 0 grants nothing.
  const std::vector<Case> cases = {
      {"deep tree",
       [](const std::string& tree) {
         intake_test::make_deep_tree(tree, intake_test::kDeepLevels, "x");
       },
       false},
      {"dangling link",
       [&target](const std::string& tree) {
         std::filesystem::create_symlink(target, join_path(tree, "dangling"));
       },
       true},
      {"read-only directory holding a file", locked(0500), true},
      {"directory of mode 000", locked(0), true},
      {"directory of mode 100", locked(0100), true},
      {"directory of mode 200", locked(0200), true},
      {"directory of mode 300", locked(0300), true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
#ifdef _WIN32
    if (c.posix_only) continue;
#endif
    SCOPED_TRACE(c.name);
    // A tree of its own, so that what one case leaves does not fail the next.
    const std::string tree = at("tree-" + std::to_string(i));
    ASSERT_TRUE(platform::create_directory(tree).has_value());
    ASSERT_TRUE(platform::write_file(join_path(tree, "own.txt"), "x").has_value());
    c.make(tree);
    // The lambda limits the life of `few` to the removal: it is destroyed when the result is
    // returned, before the checks below run.
    platform::Result<void> removed = [&tree] {
      intake_test::FewDescriptors few;
      return platform::remove_tree(tree);
    }();
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(removed.has_value()) << removed.error().debug();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
    EXPECT_EQ(intake_test::measure_deep_tree(tree).levels, 0);
  }
}

// Removal never reaches into another file system mounted inside the tree: it
// removes what is around the mount point, leaves the mount point, and says
// so. The copy leaves the mount point out and lists it.
TEST_F(FilesystemTest, RemoveTreeStaysOnItsFileSystem) {
#ifdef _WIN32
  GTEST_SKIP() << "no mount can be made from the Windows side; covered by the POSIX build";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string outside = at("outside");
  ASSERT_TRUE(platform::create_directory(outside).has_value());
  ASSERT_TRUE(platform::write_file(join_path(outside, "keep.txt"), "precious").has_value());
  struct Case {
    const char* name;
    const char* source;
    const char* type;
    unsigned long flags;
  };
  for (const Case& c :
       {Case{"a bind mount of the same file system", outside.c_str(), nullptr, MS_BIND},
        Case{"another file system", "intake-test", "tmpfs", 0}}) {
    SCOPED_TRACE(c.name);
    const std::string tree = at("tree");
    const std::string point = join_path(join_path(tree, "sub"), "mounted");
    ASSERT_TRUE(platform::create_directories(point).has_value());
    ASSERT_TRUE(platform::write_file(join_path(tree, "own.txt"), "x").has_value());
    if (::mount(c.source, point.c_str(), c.type, c.flags, nullptr) != 0) {
      GTEST_SKIP() << "mount of " << c.name << " refused here: " << std::strerror(errno);
    }
    // Unmounts once, at the latest when the case ends.
    struct Unmount {
      std::string point;
      void now() {
        if (point.empty()) return;
        EXPECT_EQ(::umount2(point.c_str(), 0), 0) << point << ": " << std::strerror(errno);
        point.clear();
      }
      ~Unmount() { now(); }
    } unmount{point};
    ASSERT_TRUE(platform::write_file(join_path(point, "inside.txt"), "mounted").has_value());

    // The copy does not enter the mount either: it lists it as left out.
    const std::string copy = at("copy");
    platform::Result<platform::TreeCopy> copied = platform::copy_tree(tree, copy);
    ASSERT_TRUE(copied.has_value()) << copied.error().debug();
    EXPECT_EQ(copied->skipped, std::vector<std::string>{join_path("sub", "mounted")});
    EXPECT_FALSE(std::filesystem::exists(join_path(join_path(copy, "sub"), "mounted")));
    EXPECT_EQ(read_file(join_path(copy, "own.txt")), "x");
    ASSERT_TRUE(platform::remove_tree(copy).has_value());

    platform::Result<void> removed = platform::remove_tree(tree);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind(), platform::ErrorKind::CrossesDevices)
        << removed.error().debug();
    EXPECT_EQ(read_file(join_path(point, "inside.txt")), "mounted");
    EXPECT_FALSE(std::filesystem::exists(join_path(tree, "own.txt")));
    if (c.flags == MS_BIND) {
      EXPECT_EQ(read_file(join_path(outside, "keep.txt")), "precious");
    }
    unmount.now();
    EXPECT_TRUE(platform::remove_tree(tree).has_value());
  }
#endif
}

}  // namespace
