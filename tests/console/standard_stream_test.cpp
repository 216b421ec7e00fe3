// Writing to the process's standard output when it is a file, a pipe whose
// reader has gone, or a full device: bytes go out unchanged and failures come
// back as errors instead of ending the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/console.hpp"
#include "platform/src/utf8_tail.hpp"
#include "platform/utf8.hpp"
#include "tests/support/scratch_directory.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "console_screen.hpp"
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

using intake_test::ScratchDirectory;
#ifdef _WIN32
using runner::testing::ConsoleScreen;
using runner::testing::kNoConsole;
#endif

// Binary mode keeps the C++ library from turning CR LF into a single line feed on Windows, which
// would hide the very translation these tests look for. A file that cannot be opened reads as
// empty text.
std::string file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The tail is the number of bytes at the end that begin a character whose remaining bytes have not
// come yet. E2 announces three bytes, so "\xE2\x82" leaves 2 waiting, while in "\xE2\x41" the
// letter already breaks the sequence and nothing is worth waiting for.
TEST(ConsoleText, UnfinishedUtf8TailIsHeldBack) {
  const struct {
    std::string_view bytes;
    std::size_t tail;
  } cases[] = {
      {"", 0},
      {"plain", 0},
      {"caf\xC3\xA9", 0},
      {"caf\xC3", 1},
      {"\xE2\x82", 2},
      {"\xE2", 1},
      {"x\xE2\x82\xAC", 0},
      {"\xF0\x9F\x98", 3},
      {"\xF0\x9F\x98\x80", 0},
      {"\x80\x80\x80", 0},  // stray continuation bytes are decoded as they are
      {"\xC0", 0},          // never begins a sequence
      {"\xE2\x41", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unfinished_utf8_tail(c.bytes), c.tail)
        << ::testing::PrintToString(std::string(c.bytes));
  }
}

#ifdef _WIN32

// Points the standard-output handle (and the C runtime's descriptor 1) at
// another handle for the lifetime of the object.
class RedirectedStdout {
 public:
  explicit RedirectedStdout(HANDLE target) : saved_handle_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    // Text already buffered belongs to the old output and has to leave before descriptor 1
    // changes.
    std::fflush(stdout);
    saved_fd_ = _dup(1);
    HANDLE duplicate = nullptr;
    // _open_osfhandle makes the descriptor the owner of its handle, so it gets a duplicate. The
    // caller's target then stays open and remains the caller's to close.
    DuplicateHandle(GetCurrentProcess(), target, GetCurrentProcess(), &duplicate, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(duplicate), _O_WRONLY);
    _dup2(fd, 1);
    // Descriptor 1 now has its own copy, so the temporary descriptor can go.
    _close(fd);
    SetStdHandle(STD_OUTPUT_HANDLE, target);
  }
  // Flushing comes first so that text printed during the object's life still reaches the target.
  // The object must therefore end before the caller closes that target.
  ~RedirectedStdout() {
    std::fflush(stdout);
    SetStdHandle(STD_OUTPUT_HANDLE, saved_handle_);
    _dup2(saved_fd_, 1);
    _close(saved_fd_);
  }

 private:
  HANDLE saved_handle_;
  int saved_fd_;
};

HANDLE create_file(const std::string& path) {
  const std::optional<std::u16string> wide = utf8_to_utf16(path);
  // The share mode of 0 refuses other opens while this handle lives, so a test has to close it
  // before reading the file back.
  return CreateFileW(reinterpret_cast<const wchar_t*>(wide->c_str()), GENERIC_WRITE, 0, nullptr,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(StandardStreams, FileKeepsSingleLineFeeds) {
  prepare_standard_streams();
  ScratchDirectory scratch;
  const std::string path = join_path(scratch.path(), "out.txt");
  const HANDLE file = create_file(path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    RedirectedStdout redirected(file);
    // The C runtime's stream must not translate either once prepared.
    prepare_standard_streams();
    // This goes through stdio and the next text through write_stdout. The expected "c\na\nb\n"
    // holds only if the stdio text is out before write_stdout writes.
    std::printf("c\n");
    EXPECT_TRUE(write_stdout("a\nb\n").has_value());
    EXPECT_FALSE(stdout_is_interactive_terminal());
    EXPECT_EQ(stdout_console_attributes(), std::nullopt);
  }
  CloseHandle(file);
  EXPECT_EQ(file_content(path), "c\na\nb\n");
}

TEST(StandardStreams, PipeKeepsSingleLineFeedsAndIsNoTerminal) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  {
    RedirectedStdout redirected(write_end);
    EXPECT_TRUE(write_stdout("x\ny\n").has_value());
    EXPECT_FALSE(stdout_is_interactive_terminal());
  }
  // With the last write end closed, the read below fails instead of waiting forever if nothing was
  // written. The four bytes written earlier fit in the pipe's buffer, so no reader was needed
  // then.
  CloseHandle(write_end);
  char buffer[16];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(read_end, buffer, sizeof buffer, &got, nullptr));
  CloseHandle(read_end);
  EXPECT_EQ(std::string(buffer, got), "x\ny\n");
}

TEST(StandardStreams, ClosedPipeGivesAnError) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  CloseHandle(read_end);
  // Declared outside the inner scope so that the checks run after standard output is back; a
  // failure message would otherwise go into the broken pipe.
  Result<void> written;
  {
    RedirectedStdout redirected(write_end);
    written = write_stdout("lost\n");
  }
  CloseHandle(write_end);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), ErrorKind::BrokenPipe) << written.error().debug();
}

TEST(ConsoleText, SplitCharacterIsShownWholeAndAttributesAreRestored) {
  // Must come before any query or write, since its constructor is what points standard output at
  // the console.
  const ConsoleScreen screen;
  if (!screen.usable()) GTEST_SKIP() << kNoConsole;
  EXPECT_TRUE(stdout_is_interactive_terminal());
  EXPECT_EQ(stdout_console_attributes(), screen.start_attributes());
  // The carriage return puts the cursor in column 0, and C3 alone is only half a character. The
  // next write supplies A9, so cells 0 and 1 must show the joined character and "!".
  EXPECT_TRUE(write_stdout("\r\xC3").has_value());
  EXPECT_TRUE(write_stdout("\xA9!").has_value());
  EXPECT_EQ(screen.characters(2), L"\u00e9!");
  set_stdout_console_attributes(0x0C);
  EXPECT_EQ(stdout_console_attributes(), 0x0C);
  set_stdout_console_attributes(screen.start_attributes());
  EXPECT_EQ(stdout_console_attributes(), screen.start_attributes());
}

#else

// Swaps descriptor 1 itself, so stdio and direct writes both follow. The target is duplicated, not
// taken over, and the caller still closes it.
class RedirectedStdout {
 public:
  explicit RedirectedStdout(int target) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(target, STDOUT_FILENO);
  }
  ~RedirectedStdout() {
    // Still aimed at the target here; after the dup2 below, leftover text would land in the
    // restored output.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(StandardStreams, FileGetsTheBytesAfterWhatStdioBuffered) {
  ScratchDirectory scratch;
  const std::string path = join_path(scratch.path(), "out.txt");
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  {
    RedirectedStdout redirected(file);
    // May still sit in stdio's buffer when write_stdout runs, and would then end up after "a\nb\n"
    // unless it is flushed first.
    std::printf("c\n");
    EXPECT_TRUE(write_stdout("a\nb\n").has_value());
    EXPECT_FALSE(stdout_is_interactive_terminal());
  }
  ::close(file);
  EXPECT_EQ(file_content(path), "c\na\nb\n");
}

// Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process.
// Reaching the checks at all is thus part of what is tested.
TEST(StandardStreams, ClosedPipeGivesBrokenPipeAndTheProcessLives) {
  prepare_standard_streams();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  Result<void> written;
  {
    RedirectedStdout redirected(ends[1]);
    written = write_stdout("lost\n");
  }
  ::close(ends[1]);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), ErrorKind::BrokenPipe) << written.error().debug();
}

TEST(StandardStreams, FullDeviceGivesStorageFull) {
  // Opening this device works, but writing to it fails with ENOSPC, so the error has to come from
  // the write.
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "this system has no /dev/full";
  Result<void> written;
  {
    RedirectedStdout redirected(full);
    written = write_stdout("lost\n");
  }
  ::close(full);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), ErrorKind::StorageFull) << written.error().debug();
}

TEST(StandardStreams, PseudoTerminalIsInteractive) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. The other side
  // can be opened only after grantpt and unlockpt have succeeded.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  {
    RedirectedStdout redirected(terminal);
    EXPECT_TRUE(stdout_is_interactive_terminal());
  }
  ::close(terminal);
  ::close(master);
}

#endif

}  // namespace
}  // namespace platform
