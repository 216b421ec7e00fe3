// The whole runner with a standard output that fails: a full device, or a
// pipe whose reader has gone. The run ends with one "error: " line on
// standard error and status 101, never with a signal.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "tests/support/scratch_directory.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf8.hpp"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using intake_test::ScratchDirectory;

struct Ended {
  int status = -1;
  std::string stderr_text;
};

std::string file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void expect_one_error_line(const Ended& ended) {
  EXPECT_EQ(ended.status, 101);
  const std::string& err = ended.stderr_text;
  EXPECT_EQ(err.rfind("error: ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

#ifdef _WIN32

// Runs the runner with standard output on a pipe whose read end is already
// closed, standard error in a file.
Ended run_into_closed_pipe(const std::string& stderr_path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  CloseHandle(read_end);
  const std::u16string wide_err = *platform::utf8_to_utf16(stderr_path);
  HANDLE err = CreateFileW(reinterpret_cast<const wchar_t*>(wide_err.c_str()), GENERIC_WRITE, 0,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = err;
  std::u16string command = u"\"" + *platform::utf8_to_utf16(REPORT_RUNNER) + u"\"";
  PROCESS_INFORMATION process{};
  Ended ended;
  if (CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(command.data()), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    ended.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << REPORT_RUNNER;
  }
  CloseHandle(write_end);
  CloseHandle(err);
  ended.stderr_text = file_content(stderr_path);
  return ended;
}

TEST(OutputFailure, ClosedPipe) {
  ScratchDirectory scratch;
  expect_one_error_line(run_into_closed_pipe(platform::join_path(scratch.path(), "err.txt")));
}

#else

// Runs the runner through the shell with `stdout_part` placing its standard
// output, its standard error in a file; the shell writes the runner's own
// exit status into another.
Ended run_with_shell(const std::string& runner_arguments, const std::string& stdout_part,
                     const ScratchDirectory& scratch) {
  const std::string err = platform::join_path(scratch.path(), "err.txt");
  const std::string status = platform::join_path(scratch.path(), "status.txt");
  const std::string script = "(\"" + std::string(REPORT_RUNNER) + "\" " + runner_arguments +
                             " 2>\"" + err + "\"; echo $? >\"" + status + "\")" + stdout_part;
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  pid_t pid = 0;
  Ended ended;
  if (::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    ADD_FAILURE() << "cannot start the shell";
    return ended;
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  EXPECT_TRUE(WIFEXITED(wait_status));
  const std::string status_text = file_content(status);
  ended.status = status_text.empty() ? -1 : std::stoi(status_text);
  ended.stderr_text = file_content(err);
  return ended;
}

TEST(OutputFailure, FullDevice) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this system has no /dev/full";
  for (const char* arguments :
       {"--skip waits", "--skip waits --format terse", "--skip waits --test-threads 1"}) {
    ScratchDirectory scratch;
    expect_one_error_line(run_with_shell(arguments, " >/dev/full", scratch));
  }
}

// The reader takes one byte and leaves while the check waits for that.
TEST(OutputFailure, ReaderLeavesAfterOneByte) {
  ScratchDirectory scratch;
  expect_one_error_line(run_with_shell("--exact waits_for_the_reader_to_leave --test-threads 1",
                                       " | head -c 1 >/dev/null", scratch));
}

// Notices the checks left (failure artefacts that could not be kept, say)
// still follow the error line when the report's output fails mid-run:
// those of a check reported before, and those of the check whose own result
// could not be written.
TEST(OutputFailure, NoticesAlreadyCollectedFollowTheErrorLine) {
  struct Case {
    const char* arguments;
    const char* reader;
    std::string notice;
  };
  for (const Case& c : {
           // Leaves after the header's two lines and the first check's line.
           Case{"--exact leaves_a_notice waits_for_the_reader_to_leave --test-threads 1",
                " | head -n 3 >/dev/null", "notice from leaves_a_notice\n"},
           // Leaves after the first line; the terse form writes nothing more
           // until the check has ended.
           Case{"--exact waits_then_leaves_a_notice --format terse", " | head -n 1 >/dev/null",
                "notice from waits_then_leaves_a_notice\n"},
       }) {
    ScratchDirectory scratch;
    const Ended ended = run_with_shell(c.arguments, c.reader, scratch);
    EXPECT_EQ(ended.status, 101) << c.arguments;
    const std::string& err = ended.stderr_text;
    EXPECT_TRUE(err.starts_with("error: ")) << c.arguments << "\n" << err;
    EXPECT_EQ(err.find('\n'), err.size() - c.notice.size() - 1) << c.arguments << "\n" << err;
    EXPECT_TRUE(err.ends_with(c.notice)) << c.arguments << "\n" << err;
  }
}

#endif

}  // namespace
