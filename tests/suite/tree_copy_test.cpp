// Tree copy: content and shape arrive as they were, links are copied as
// links and never followed, other entries are left out and listed, and
// failures are errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "tests/support/deep_tree.hpp"
#include "tests/support/unprivileged.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using platform::ErrorKind;
using platform::join_path;

enum class Kind { File, Directory, Link, DirectoryLink, Fifo };

// One entry of a tree: its path below the root with "/" between components;
// a file's bytes or a link's target text ("@outside@" stands for the
// directory outside the tree); a file's permission bits on POSIX (0: as
// created).
struct Entry {
  std::string path;
  Kind kind;
  std::string bytes = {};
  unsigned mode = 0;
};

std::string native(std::string path) {
  std::replace(path.begin(), path.end(), '/', platform::kPathSeparator);
  return path;
}

fs::path fs_path(const std::string& path) { return fs::u8path(path); }

// Every entry below `root`, by its path relative to it with "/" between
// components. Directory links are not entered.
std::set<std::string> entries_below(const std::string& root) {
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs_path(root))) {
    const std::u8string relative =
        entry.path().lexically_relative(fs_path(root)).generic_u8string();
    found.emplace(relative.begin(), relative.end());
  }
  return found;
}

std::string read_file(const std::string& path) {
  std::ifstream file(fs_path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every byte value, NUL and bytes that are not UTF-8 among them, and more
// than one piece of a chunked copy.
std::string large_content() {
  std::string bytes;
  for (int i = 0; i < 300 * 1024 + 7; ++i) bytes += static_cast<char>((i * 7 + i / 256) % 256);
  return bytes;
}

class TreeCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace(runner::expect_ok(suite::HomeDir::create()));
    ASSERT_TRUE(platform::create_directory(tree()).has_value());
    ASSERT_TRUE(platform::create_directories(join_path(outside(), "sub")).has_value());
    ASSERT_TRUE(platform::write_file(join_path(outside(), "keep.txt"), "precious").has_value());
  }

  std::string at(std::string_view name) const { return join_path(scratch_->path(), name); }
  std::string tree() const { return at("tree"); }
  std::string copy() const { return at("copy"); }
  std::string outside() const { return at("outside"); }

  std::string target_text(const Entry& entry) const {
    std::string text = entry.bytes;
    if (text.starts_with("@outside@")) text = outside() + text.substr(9);
    return native(text);
  }

  void make(const std::vector<Entry>& entries) const {
    for (const Entry& entry : entries) {
      const std::string path = join_path(tree(), native(entry.path));
      std::error_code code;
      switch (entry.kind) {
        case Kind::Directory:
          ASSERT_TRUE(platform::create_directories(path).has_value()) << path;
          break;
        case Kind::File:
          ASSERT_TRUE(platform::write_file(path, entry.bytes).has_value()) << path;
#ifndef _WIN32
          if (entry.mode != 0) {
            ASSERT_EQ(::chmod(path.c_str(), entry.mode), 0) << path;
          }
#endif
          break;
        case Kind::Link:
          fs::create_symlink(fs_path(target_text(entry)), fs_path(path), code);
          ASSERT_FALSE(code) << path << ": " << code.message();
          break;
        case Kind::DirectoryLink:
          fs::create_directory_symlink(fs_path(target_text(entry)), fs_path(path), code);
          ASSERT_FALSE(code) << path << ": " << code.message();
          break;
        case Kind::Fifo:
#ifndef _WIN32
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
#endif
          break;
      }
    }
  }

  // The copy holds exactly the entries of the table that are not pipes, each
  // as it was made, and the outside is as SetUp left it.
  void expect_copied(const std::vector<Entry>& entries) const {
    std::set<std::string> expected;
    for (const Entry& entry : entries) {
      if (entry.kind == Kind::Fifo) continue;
      expected.insert(entry.path);
      SCOPED_TRACE(entry.path);
      const std::string path = join_path(copy(), native(entry.path));
      const fs::file_status status = fs::symlink_status(fs_path(path));
      switch (entry.kind) {
        case Kind::Directory:
          EXPECT_EQ(status.type(), fs::file_type::directory);
          break;
        case Kind::File:
          EXPECT_EQ(status.type(), fs::file_type::regular);
          EXPECT_TRUE(read_file(path) == entry.bytes) << "content differs";
#ifndef _WIN32
          if (entry.mode != 0) {
            EXPECT_EQ(static_cast<unsigned>(status.permissions()), entry.mode);
          }
#endif
          break;
        case Kind::Link:
        case Kind::DirectoryLink:
          ASSERT_EQ(status.type(), fs::file_type::symlink);
          EXPECT_EQ(fs::read_symlink(fs_path(path)), fs_path(target_text(entry)));
          break;
        case Kind::Fifo:
          break;
      }
    }
    // Anything read through a link and copied into the tree shows up here.
    EXPECT_EQ(entries_below(copy()), expected);
    EXPECT_EQ(read_file(join_path(outside(), "keep.txt")), "precious");
    EXPECT_EQ(entries_below(outside()), (std::set<std::string>{"keep.txt", "sub"}));
  }

  // Copies the table's tree and checks the copy; returns what was skipped.
  std::vector<std::string> copy_and_check(const std::vector<Entry>& entries) {
    make(entries);
    platform::Result<platform::TreeCopy> copied = platform::copy_tree(tree(), copy());
    if (!copied.has_value()) {
      ADD_FAILURE() << copied.error().debug();
      return {};
    }
    expect_copied(entries);
    return copied->skipped;
  }

  // Whether this system makes symbolic links for this process. Wine's
  // CreateSymbolicLinkW reports success and makes nothing; Windows without
  // developer mode or the privilege refuses.
  bool can_make_links() const {
    const std::string probe = at("probe-link");
    std::error_code code;
    fs::create_symlink(fs_path(join_path(outside(), "keep.txt")), fs_path(probe), code);
    return !code && fs::is_symlink(fs::symlink_status(fs_path(probe)));
  }

  std::optional<suite::HomeDir> scratch_;
};

TEST_F(TreeCopyTest, ContentAndShapeArriveAsTheyWere) {
  const std::vector<Entry> entries = {
      {"top.txt", Kind::File, "top\r\n"},
      {"empty", Kind::Directory},
      {"nested", Kind::Directory},
      {"nested/deeper", Kind::Directory},
      {"nested/deeper/bytes.bin", Kind::File, std::string("\0\xff\xfe\x80 \xc3(\r\n\0", 11)},
      {"nested/empty-file", Kind::File, ""},
      {"nested/large.bin", Kind::File, large_content()},
      {"caf\xc3\xa9 \xe2\x82\xac.txt", Kind::File, "non-ASCII name"},
      {"tool", Kind::File, "#!/bin/sh\n", 0755},
      {"everyone", Kind::File, "w", 0777},
      {"private", Kind::File, "p", 0600},
      {"read-only", Kind::File, "r", 0444},
  };
  EXPECT_EQ(copy_and_check(entries), std::vector<std::string>{});
}

TEST_F(TreeCopyTest, LinksAreCopiedAsLinksAndNeverFollowed) {
  if (!can_make_links()) {
    GTEST_SKIP() << "this system makes no symbolic links for this process (Wine's "
                    "CreateSymbolicLinkW reports success and makes nothing); covered by the "
                    "POSIX build";
  }
  const std::vector<Entry> entries = {
      {"file-link", Kind::Link, "@outside@/keep.txt"},
      {"dir-link", Kind::DirectoryLink, "@outside@"},
      {"relative-link", Kind::DirectoryLink, "../outside/sub"},
      {"dangling", Kind::Link, "no-such-entry"},
      // Target texts around and past the first size the link is read with.
      {"long-255", Kind::Link, std::string(255, 'a')},
      {"long-256", Kind::Link, std::string(256, 'b')},
      {"long-257", Kind::Link, std::string(257, 'c')},
      {"long-path", Kind::Link, "../" + std::string(200, 'd') + "/" + std::string(200, 'e')},
      {"nested", Kind::Directory},
      {"nested/deep-link", Kind::DirectoryLink, "@outside@/sub"},
      {"nested/after.txt", Kind::File, "after"},
  };
  EXPECT_EQ(copy_and_check(entries), std::vector<std::string>{});
}

TEST_F(TreeCopyTest, PipesAreListedAndTheCopyGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "no pipe or device can stand in a Windows directory";
#else
  const std::vector<Entry> entries = {
      {"a-before.txt", Kind::File, "before"},
      {"fifo", Kind::Fifo},
      {"nested", Kind::Directory},
      {"nested/fifo", Kind::Fifo},
      {"nested/z-after.txt", Kind::File, "after"},
      {"z-after.txt", Kind::File, "after"},
  };
  EXPECT_EQ(copy_and_check(entries), (std::vector<std::string>{"fifo", native("nested/fifo")}));
#endif
}

// What a failed copy leaves behind is the caller's: these check the error.
TEST_F(TreeCopyTest, RefusalsAreErrors) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string from;
    std::string to;
    ErrorKind kind;
    std::string named;  // the path the error names
  };
  const std::vector<Case> cases = {
      {"destination exists",
       [this] { ASSERT_TRUE(platform::create_directory(copy()).has_value()); }, tree(), copy(),
       ErrorKind::AlreadyExists, copy()},
      {"destination is a file",
       [this] { ASSERT_TRUE(platform::write_file(at("file"), "x").has_value()); }, tree(),
       at("file"), ErrorKind::AlreadyExists, at("file")},
      {"source missing", nullptr, at("missing"), copy(), ErrorKind::NotFound, at("missing")},
      {"destination's parent missing", nullptr, tree(), join_path(at("missing"), "copy"),
       ErrorKind::NotFound, join_path(at("missing"), "copy")},
      {"source is a file",
       [this] { ASSERT_TRUE(platform::write_file(at("file"), "x").has_value()); }, at("file"),
       copy(), ErrorKind::NotADirectory, at("file")},
      {"destination inside the source", nullptr, tree(), join_path(tree(), "copy"),
       ErrorKind::InvalidInput, join_path(tree(), "copy")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare) c.prepare();
    platform::Result<platform::TreeCopy> copied = platform::copy_tree(c.from, c.to);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().kind(), c.kind) << copied.error().debug();
    EXPECT_NE(copied.error().debug().find(platform::debug_quote(c.named)), std::string::npos)
        << "the error names " << c.named << ": " << copied.error().debug();
    (void)platform::remove_tree(copy());
    (void)platform::remove_tree(at("file"));
    (void)platform::remove_tree(join_path(tree(), "copy"));
  }
  ASSERT_TRUE(platform::write_file(join_path(tree(), "own.txt"), "own").has_value());
  ASSERT_TRUE(platform::create_directory(copy()).has_value());
  ASSERT_TRUE(platform::write_file(join_path(copy(), "kept.txt"), "kept").has_value());
  EXPECT_FALSE(platform::copy_tree(tree(), copy()).has_value());
  EXPECT_EQ(read_file(join_path(copy(), "kept.txt")), "kept");
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs_path(join_path(copy(), "own.txt")))))
      << "nothing is copied into an existing directory";
}

#ifdef _WIN32
// The host's name for a path under Wine; empty when not under Wine.
std::string host_path(const std::string& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return "";
  char* name = unix_name(fs_path(path).wstring().c_str());
  std::string text = name ? name : "";
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

// Starts a program of the host's /bin, which a process under Wine may do,
// with the arguments quoted; false when it cannot start. Neither its end nor
// its exit status comes back to a Windows parent: the caller waits for what
// it does.
bool run_on_host(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command = program;
  for (const std::string& argument : arguments) command += " \"" + argument + "\"";
  std::wstring line = fs::u8path(command).wstring();
  const std::wstring executable = L"Z:\\bin\\" + fs::u8path(program).wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

DWORD attributes_of(const std::string& path) {
  return ::GetFileAttributesW(fs_path(path).wstring().c_str());
}

// Waits up to ten seconds for the condition to hold.
bool eventually(const std::function<bool()>& holds) {
  for (int tries = 0; tries < 500; ++tries) {
    if (holds()) return true;
    ::Sleep(20);
  }
  return holds();
}
#endif

// Wine shows a directory link made on the host as a directory with the
// reparse-point attribute, but gives neither its tag nor its target; the copy
// leaves it out and lists it. (A host link to a file looks like the file
// itself there, and a dangling one is not listed at all: nothing on the
// Windows side can tell them from what they are not.)
TEST_F(TreeCopyTest, HostDirectoryLinkUnderWineIsListedNotEntered) {
#ifndef _WIN32
  GTEST_SKIP() << "Wine only: what a Windows process sees of a link made on the host";
#else
  const std::string host_tree = host_path(tree());
  if (host_tree.empty()) GTEST_SKIP() << "not running under Wine";
  ASSERT_TRUE(platform::write_file(join_path(tree(), "own.txt"), "own").has_value());
  const std::string link = join_path(tree(), "dir-link");
  ASSERT_TRUE(run_on_host("ln", {"-s", host_path(outside()), host_tree + "/dir-link"}));
  // Wine cannot remove a host link from the Windows side.
  struct RemoveOnHost {
    std::string host_link;
    std::string link;
    ~RemoveOnHost() {
      if (!run_on_host("rm", {"-f", host_link}) ||
          !eventually([this] { return attributes_of(link) == INVALID_FILE_ATTRIBUTES; })) {
        ADD_FAILURE() << "the host's rm left " << host_link;
      }
    }
  } remove_link{host_tree + "/dir-link", link};
  ASSERT_TRUE(eventually([&link] { return attributes_of(link) != INVALID_FILE_ATTRIBUTES; }))
      << "the host's ln made no link";
  ASSERT_TRUE(attributes_of(link) & FILE_ATTRIBUTE_REPARSE_POINT)
      << std::hex << attributes_of(link);

  platform::Result<platform::TreeCopy> copied = platform::copy_tree(tree(), copy());
  ASSERT_TRUE(copied.has_value()) << copied.error().debug();
  EXPECT_EQ(copied->skipped, std::vector<std::string>{"dir-link"});
  EXPECT_EQ(entries_below(copy()), std::set<std::string>{"own.txt"});
  EXPECT_EQ(read_file(join_path(outside(), "keep.txt")), "precious");
  EXPECT_EQ(entries_below(outside()), (std::set<std::string>{"keep.txt", "sub"}));
#endif
}

// A source that is itself a link is refused, not copied through.
TEST_F(TreeCopyTest, SourceThatIsALinkIsRefused) {
  if (!can_make_links()) {
    GTEST_SKIP() << "this system makes no symbolic links for this process (Wine's "
                    "CreateSymbolicLinkW reports success and makes nothing); covered by the "
                    "POSIX build";
  }
  std::error_code code;
  fs::create_directory_symlink(fs_path(outside()), fs_path(at("root-link")), code);
  ASSERT_FALSE(code) << code.message();
  EXPECT_FALSE(platform::copy_tree(at("root-link"), copy()).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs_path(join_path(copy(), "keep.txt")))));
}

// An entry this process may not read is left out and listed, and the copy
// goes on: the rest of what a failed check left is still worth keeping.
TEST_F(TreeCopyTest, UnreadableEntriesAreListedAndTheCopyGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine grants every access the Unix user has; covered by the POSIX build";
#else
  if (intake_test::ran_as_nobody()) return;
  const std::vector<Entry> entries = {
      {"a-before.txt", Kind::File, "before"},   {"nested", Kind::Directory},
      {"nested/secret", Kind::File, "s", 0200}, {"nested/z-after.txt", Kind::File, "after"},
      {"z-after.txt", Kind::File, "after"},
  };
  make(entries);
  // Directories of each mode that cannot be listed, each holding a file.
  std::vector<std::string> closed;
  for (const unsigned mode : {0u, 0100u, 0200u, 0300u}) {
    const std::string name = (std::ostringstream() << "closed-" << std::oct << mode).str();
    const std::string path = join_path(tree(), name);
    ASSERT_TRUE(platform::create_directory(path).has_value());
    ASSERT_TRUE(platform::write_file(join_path(path, "inside.txt"), "x").has_value());
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    closed.push_back(name);
  }
  platform::Result<platform::TreeCopy> copied = platform::copy_tree(tree(), copy());
  ASSERT_TRUE(copied.has_value()) << copied.error().debug();
  std::vector<std::string> skipped = closed;
  skipped.push_back(native("nested/secret"));
  EXPECT_EQ(copied->skipped, skipped);
  std::vector<Entry> readable;
  for (const Entry& entry : entries) {
    if (entry.mode != 0200) readable.push_back(entry);
  }
  expect_copied(readable);
  for (const std::string& name : closed) {
    ASSERT_EQ(::chmod(join_path(tree(), name).c_str(), 0700), 0);
  }
#endif
}

// A sparse file arrives with its holes: a 1 GiB file holding three short
// pieces takes no more than a few MiB in the copy, and reads the same.
TEST_F(TreeCopyTest, SparseFileStaysSparse) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes no sparse file (FSCTL_SET_SPARSE); covered by the POSIX build";
#else
  constexpr off_t kSize = off_t{1} << 30;
  const std::string file = join_path(tree(), "sparse.bin");
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<std::pair<off_t, std::string> > pieces = {
      {0, "head"}, {kSize / 2 + 12345, "middle"}, {kSize - 4, "tail"}};
  for (const auto& [at, bytes] : pieces) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }
  ::close(fd);
  struct stat made;
  ASSERT_EQ(::stat(file.c_str(), &made), 0);
  constexpr off_t kFewMiB = 8 << 20;
  if (made.st_blocks * 512 > kFewMiB) GTEST_SKIP() << "this file system makes no sparse files";

  platform::Result<platform::TreeCopy> copied = platform::copy_tree(tree(), copy());
  ASSERT_TRUE(copied.has_value()) << copied.error().debug();
  const std::string copied_file = join_path(copy(), "sparse.bin");
  struct stat arrived;
  ASSERT_EQ(::stat(copied_file.c_str(), &arrived), 0);
  EXPECT_EQ(arrived.st_size, kSize);
  EXPECT_LE(arrived.st_blocks * 512, kFewMiB) << "allocated " << arrived.st_blocks * 512;
  const int read_fd = ::open(copied_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_fd, 0);
  auto read_at = [read_fd](off_t at, std::size_t length) {
    std::string got(length, '?');
    const ssize_t done = ::pread(read_fd, got.data(), length, at);
    got.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
    return got;
  };
  for (const auto& [at, bytes] : pieces) EXPECT_EQ(read_at(at, bytes.size()), bytes) << at;
  EXPECT_EQ(read_at(kSize / 4, 3), std::string(3, '\0'));
  ::close(read_fd);
#endif
}

// A file that another process holds open without sharing it is left out and
// listed, and the rest of the tree arrives.
TEST_F(TreeCopyTest, AHeldFileIsListedAndTheCopyGoesOn) {
#ifndef _WIN32
  GTEST_SKIP() << "a POSIX file cannot be held against reading; the unreadable case covers it";
#else
  make({{"a.txt", Kind::File, "a"}, {"held.txt", Kind::File, "held"}, {"z.txt", Kind::File, "z"}});
  const std::wstring held = fs_path(join_path(tree(), "held.txt")).wstring();
  // No sharing at all: as a tool's process that keeps its log open holds it.
  HANDLE holder = ::CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << ::GetLastError();
  platform::Result<platform::TreeCopy> copied = platform::copy_tree(tree(), copy());
  ::CloseHandle(holder);
  ASSERT_TRUE(copied.has_value()) << copied.error().debug();
  EXPECT_EQ(copied->skipped, std::vector<std::string>{"held.txt"});
  expect_copied({{"a.txt", Kind::File, "a"}, {"z.txt", Kind::File, "z"}});
#endif
}

// A tree deeper than the call stack of a recursive walk could hold, than any
// path the system takes whole, and than the descriptors the process may hold,
// arrives whole, and goes again.
TEST_F(TreeCopyTest, DeepTreeArrivesWhole) {
  intake_test::make_deep_tree(tree(), intake_test::kDeepLevels, "at the bottom");
  platform::Result<platform::TreeCopy> copied = [this] {
    intake_test::FewDescriptors few;
    return platform::copy_tree(tree(), copy());
  }();
  ASSERT_TRUE(copied.has_value()) << copied.error().debug();
  EXPECT_EQ(copied->skipped, std::vector<std::string>{});
  const intake_test::DeepTree arrived = intake_test::measure_deep_tree(copy());
  EXPECT_EQ(arrived.levels, intake_test::kDeepLevels);
  EXPECT_EQ(arrived.bottom, "at the bottom");
  intake_test::FewDescriptors few;
  EXPECT_TRUE(platform::remove_tree(copy()).has_value());
  EXPECT_TRUE(platform::remove_tree(tree()).has_value());
}

// A destination reached through a link into its own source, which no path
// text shows, is refused before anything is copied.
TEST_F(TreeCopyTest, DestinationReachedThroughALinkIsRefused) {
  if (!can_make_links()) {
    GTEST_SKIP() << "this system makes no symbolic links for this process (Wine's "
                    "CreateSymbolicLinkW reports success and makes nothing); covered by the "
                    "POSIX build";
  }
  make({{"a.txt", Kind::File, "a"}, {"kept", Kind::Directory}});
  std::error_code code;
  fs::create_directory_symlink(fs_path(join_path(tree(), "kept")), fs_path(at("kept-link")), code);
  ASSERT_FALSE(code) << code.message();
  const std::string destination = join_path(at("kept-link"), "copy");
  platform::Result<platform::TreeCopy> copied = platform::copy_tree(tree(), destination);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind(), ErrorKind::InvalidInput) << copied.error().debug();
  EXPECT_NE(copied.error().debug().find(platform::debug_quote(destination)), std::string::npos)
      << copied.error().debug();
  EXPECT_EQ(entries_below(join_path(tree(), "kept")), std::set<std::string>{});
}

TEST_F(TreeCopyTest, MakeExecutableAddsExecuteWhereReadIsSet) {
#ifdef _WIN32
  ASSERT_TRUE(platform::write_file(at("program"), "x").has_value());
  EXPECT_TRUE(platform::make_executable(at("program")).has_value());
#else
  struct Case {
    unsigned before;
    unsigned after;
  };
  for (const Case c : {Case{0644, 0755}, Case{0600, 0700}, Case{0640, 0750}, Case{0444, 0555},
                       Case{0200, 0200}, Case{0755, 0755}, Case{04604, 04705}}) {
    SCOPED_TRACE(testing::Message() << std::oct << c.before);
    const std::string file = at("program-" + std::to_string(c.before));
    ASSERT_TRUE(platform::write_file(file, "x").has_value());
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    ASSERT_TRUE(platform::make_executable(file).has_value());
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after) << std::oct << (info.st_mode & 07777);
  }
  platform::Result<void> missing = platform::make_executable(at("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
#endif
}

}  // namespace
