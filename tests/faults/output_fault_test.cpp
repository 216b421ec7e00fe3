// The suite's own standard output failing in the ways a console report meets
// in CI: not open at all, a reader gone before the first byte, a full device,
// for a run, a listing, the help and the log-file warning. The process ends
// with status 101 and an "error: " line, never by a signal and never as a
// success.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "tests/support/suite_child.hpp"

namespace {

// Selects how descriptor 1 of the child is set up before the suite starts; run_suite turns each
// value into spawn file actions.
enum class Stdout { NotOpen, ReaderGone, FullDevice };

struct OutputCase {
  std::string label;
  Stdout place;
  std::vector<std::string> args;
  std::string stderr_start;
  // When true, standard error must be a single line ending in a newline. When false, it must
  // instead mention the failed print to stdout with code 28.
  bool one_line;
};

struct Ended {
  // Stays -1 when the child could not be started or waited for, which WIFEXITED does not take for
  // a normal exit.
  int wait_status = -1;
  std::string err;
};

// Hands back the raw wait status, not an exit code, so that the caller can tell an exit from death
// by a signal.
Ended run_suite(const OutputCase& c, const std::string& err_path) {
  const std::string suite = intake_test::program_beside_this_test("new_alarm_intake");
  const std::string vesk = "INTAKE_TOOL_vesk=" + intake_test::program_beside_this_test("vesk");
  std::vector<std::string> texts{suite};
  texts.insert(texts.end(), c.args.begin(), c.args.end());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC matters because every case writes to the same path: without it, a longer message from
  // an earlier case could show through.
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  int gone_reader[2] = {-1, -1};
  switch (c.place) {
    case Stdout::NotOpen:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case Stdout::ReaderGone:
      // The read end is closed before the spawn, so no process holds it and the child's first
      // write already fails. Left open, it would let writes succeed into the pipe's buffer.
      EXPECT_EQ(::pipe(gone_reader), 0);
      ::close(gone_reader[0]);
      posix_spawn_file_actions_adddup2(&actions, gone_reader[1], 1);
      // File actions run in the order added, so the write end is closed only after it has been
      // copied to descriptor 1.
      posix_spawn_file_actions_addclose(&actions, gone_reader[1]);
      break;
    case Stdout::FullDevice:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
  }
  Ended ended;
  const pid_t pid = faults_test::spawn_with(texts, {vesk}, actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to stay open until the spawn, as the child's dup2 uses it. The
  // other two cases leave it at -1.
  if (gone_reader[1] >= 0) ::close(gone_reader[1]);
  if (pid == 0) {
    ADD_FAILURE() << "cannot start " << suite;
    return ended;
  }
  {
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "the suite (" + c.label + ")");
    // A wait interrupted by a signal is repeated; any other failure ends the loop.
    while (::waitpid(pid, &ended.wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  std::ifstream in(err_path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  ended.err = content.str();
  return ended;
}

TEST(SuiteOutputFault, EndsWithAnErrorAndStatus101) {
  std::string reason = intake_test::lookup_steered_by_environment();
  if (!reason.empty()) GTEST_SKIP() << reason;
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this system has no /dev/full";
  suite::HomeDir scratch = runner::expect_ok(suite::HomeDir::create());
  const std::vector<std::string> run = {"--test-threads", "3"};
  const std::vector<std::string> terse = {"--format", "terse"};
  const std::vector<std::string> list = {"--list"};
  // Each listing case appends its errno and a comma: 9 for a closed descriptor, 32 for a broken
  // pipe, 28 for no space left.
  const std::string listing_error = "error: io error when listing tests: Os { code: ";
  const std::vector<OutputCase> cases = {
      {"RunWithStdoutNotOpen", Stdout::NotOpen, run, "error: ", true},
      {"TerseRunWithStdoutNotOpen", Stdout::NotOpen, terse, "error: ", true},
      {"ListingWithStdoutNotOpen", Stdout::NotOpen, list, listing_error + "9, ", true},
      {"RunWithReaderGone", Stdout::ReaderGone, run, "error: ", true},
      {"ListingWithReaderGone", Stdout::ReaderGone, list, listing_error + "32, ", true},
      {"ListingOnFullDevice", Stdout::FullDevice, list, listing_error + "28, ", true},
      // Help that cannot be written ends the main thread abruptly.
      {"HelpOnFullDevice", Stdout::FullDevice, {"--help"}, "\nthread 'main' (", false},
      // So does the log-file warning, before the log file is made.
      {"LogfileWarningOnFullDevice",
       Stdout::FullDevice,
       {"--logfile", platform::join_path(scratch.path(), "list.log"), "--list"},
       "\nthread 'main' (",
       false},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.label);
    Ended ended = run_suite(c, platform::join_path(scratch.path(), "err.txt"));
    // WEXITSTATUS means something only after a normal exit, so a child killed by SIGPIPE stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(ended.wait_status))
        << "status " << ended.wait_status << ": " << ended.err;
    EXPECT_EQ(WEXITSTATUS(ended.wait_status), 101) << ended.err;
    EXPECT_TRUE(ended.err.starts_with(c.stderr_start)) << ended.err;
    if (c.one_line) {
      // The first newline must be the last byte: "error: x\n" has 9 bytes and its newline at 8.
      // Empty text would also pass, since npos equals 0 - 1, but the prefix check above rejects
      // it.
      EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << ended.err;
    } else {
      EXPECT_NE(ended.err.find("failed printing to stdout: Os { code: 28, "), std::string::npos)
          << ended.err;
    }
  }
  const std::string log = platform::join_path(scratch.path(), "list.log");
  EXPECT_NE(::access(log.c_str(), F_OK), 0) << "the log file was made";
}

}  // namespace
#endif
