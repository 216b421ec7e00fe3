// Whole tool runs against the fixture programs built beside this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "runner/check.hpp"
#include "runner/src/tool_limits_scope.hpp"
#include "runner/tool_limits.hpp"
#include "suite/home_dir.hpp"
#include "suite/tool_launcher.hpp"
#include "tests/support/argv_echo_framing.hpp"
#include "tests/support/program.hpp"
#include "tests/support/sanitizer.hpp"
#include "tests/support/scratch_directory.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/src/ordinal_compare.hpp"
#else
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How many more threads may start before the next one is refused as at a
// thread limit; negative: none is refused.
std::atomic<int> thread_starts_left{-1};

}  // namespace

#if !defined(INTAKE_TEST_THREAD_SANITIZER) && !defined(INTAKE_TEST_ADDRESS_SANITIZER)
// Every thread this program starts goes through here, so that a test can
// refuse one as the system would at its thread limit. A sanitizer's runtime
// has a start of its own that this would bypass.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*entry)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  int left = thread_starts_left.load();
  while (left >= 0 && !thread_starts_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) return EAGAIN;
  return create(thread, attributes, entry, argument);
}
#endif
#endif

namespace {

using suite::ToolCommand;
using suite::ToolOutcome;

#ifndef _WIN32
// The suite's entry ignores SIGPIPE; so must a test that feeds tools.
const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
#endif

const std::string kNulError =
    "Error { kind: InvalidInput, message: \"nul byte found in provided data\" }";

ToolOutcome run(const ToolCommand& command) {
  auto outcome = suite::run_tool(command);
  if (!outcome.has_value()) ADD_FAILURE() << outcome.error().debug();
  return outcome.has_value() ? std::move(outcome).value() : ToolOutcome{};
}

ToolOutcome run_tool_with(const ToolCommand& command, const runner::ToolLimits& limits) {
  auto outcome = suite::run_tool(command, limits);
  if (!outcome.has_value()) ADD_FAILURE() << outcome.error().debug();
  return outcome.has_value() ? std::move(outcome).value() : ToolOutcome{};
}

ToolCommand misbehaving() {
  return ToolCommand(intake_test::program_beside_this_test("misbehaving_tool"));
}

using intake_test::framed;

TEST(ToolRun, EveryArgumentArrivesExactlyAsAppended) {
  const std::vector<std::string> hard{"",
                                      " ",
                                      "a b",
                                      "\t",
                                      "a\"b",
                                      "\"",
                                      "\\",
                                      "a\\",
                                      "a\\\\",
                                      "a b\\",
                                      "a b\\\\",
                                      "\\\"",
                                      "a\\\\\"b c",
                                      "\"quoted\"",
                                      "x \"y\" z\\",
                                      "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5",
                                      "trailing ",
                                      "{\"j\": [1]}",
                                      "C:/Program Files/Git/gsd-plan-phase 19",
                                      "C:\\Users\\a b\\msg.txt"};
  ToolCommand command(intake_test::program_beside_this_test("argv_echo"));
  command.add_args(hard);
  ToolOutcome outcome = run(command);
  EXPECT_EQ(outcome.exit_status, 0u);
  EXPECT_EQ(framed(outcome.stdout_bytes, 'A'), hard);
}

TEST(ToolRun, NulInAnArgumentOrOverrideFailsTheLaunch) {
  ToolCommand in_arg(intake_test::program_beside_this_test("argv_echo"));
  in_arg.add_arg(std::string("a\0b", 3));
  ToolCommand in_env(intake_test::program_beside_this_test("argv_echo"));
  in_env.set_env("X", std::string("v\0w", 3));
  for (const ToolCommand* command : {&in_arg, &in_env}) {
    auto outcome = suite::run_tool(*command);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().debug(), kNulError);
  }
}

TEST(ToolRun, MissingProgramGivesTheSystemError) {
  auto outcome = suite::run_tool(
      ToolCommand(platform::join_path(intake_test::directory_of_this_test(), "no_such_tool.exe")));
  ASSERT_FALSE(outcome.has_value());
#ifdef _WIN32
  const std::string prefix = "Os { code: 2, kind: NotFound, message: \"";
  const std::string debug = outcome.error().debug();
  EXPECT_EQ(debug.substr(0, prefix.size()), prefix) << debug;
  EXPECT_EQ(debug.find("\\r\\n"), std::string::npos) << debug;
#else
  EXPECT_EQ(outcome.error().debug(),
            "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
#endif
}

#ifndef _WIN32
TEST(ToolRun, ProgramThatCannotBeExecutedGivesTheSystemErrorNotAnExitStatus) {
  intake_test::ScratchDirectory scratch;
  const std::string path = scratch.at("launcher_not_executable");
  ASSERT_TRUE(platform::write_file(path, "not a program").has_value());
  auto outcome = suite::run_tool(ToolCommand(path));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().debug(),
            "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
}
#endif

TEST(ToolRun, FailedLaunchFailsTheCheckWithTheLaunchMessage) {
  ToolCommand command(intake_test::program_beside_this_test("argv_echo"));
  command.add_arg(std::string("\0", 1));
  try {
    (void)suite::run_tool_or_fail(command, "vesk");
    FAIL() << "the launch did not fail";
  } catch (const runner::CheckFailure& failure) {
    EXPECT_EQ(failure.message, "spawn vesk: " + kNulError);
  }
}

TEST(ToolRun, BareNameIsFoundWhereTheSystemLooks) {
  ToolCommand command("misbehaving_tool");
#ifndef _WIN32
  // POSIX looks in the PATH override first; Windows beside the suite.
  command.set_env("PATH", intake_test::directory_of_this_test());
#endif
  command.set_env("MISBEHAVE_STDOUT", "found");
  EXPECT_EQ(run(command).stdout_bytes, "found");
}

// Sets this process's PATH, the suite's own, for the life of the scope.
class SuitePath {
 public:
  explicit SuitePath(const std::string& value) : previous_(platform::env_text("PATH")) {
    set(value);
  }
  ~SuitePath() { set(previous_); }
  SuitePath(const SuitePath&) = delete;
  SuitePath& operator=(const SuitePath&) = delete;

 private:
  static void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(
        L"PATH", value ? reinterpret_cast<const wchar_t*>(platform::utf8_to_utf16(*value)->c_str())
                       : nullptr);
#else
    if (value) {
      setenv("PATH", value->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
#endif
  }

  std::optional<std::string> previous_;
};

// A program of one name in a folder of the command's PATH override and in a
// folder of the suite's PATH: the override's is the one that runs, and the
// suite's PATH is searched when the override has none. On POSIX a file of
// that name that may not be executed comes first in both lists and is passed
// over (as the first word of a runner prefix meets it).
TEST(ToolRun, BareNameIsSearchedInThePathOverrideBeforeTheSuitesPath) {
  auto scratch = suite::HomeDir::create();
  ASSERT_TRUE(scratch.has_value()) << scratch.error().debug();
  const std::string& root = scratch->path();
  const std::string in_override = platform::join_path(root, "override");
  const std::string in_suite_path = platform::join_path(root, "suite");
  const std::string without_it = platform::join_path(root, "empty");
  for (const std::string& dir : {in_override, in_suite_path, without_it}) {
    ASSERT_TRUE(platform::create_directories(dir).has_value()) << dir;
  }
  const std::string probe = "path_probe" + std::string(intake_test::kExeSuffix);
  std::filesystem::copy_file(intake_test::program_beside_this_test("misbehaving_tool"),
                             platform::join_path(in_override, probe));
  std::filesystem::copy_file(intake_test::program_beside_this_test("argv_echo"),
                             platform::join_path(in_suite_path, probe));
#ifdef _WIN32
  const char list_separator = ';';
  const std::string ahead;
#else
  const char list_separator = ':';
  const std::string not_executable = platform::join_path(root, "not-executable");
  ASSERT_TRUE(platform::create_directories(not_executable).has_value());
  ASSERT_TRUE(
      platform::write_file(platform::join_path(not_executable, probe), "#!/bin/sh\n").has_value());
  const std::string ahead = not_executable + list_separator;
#endif
  struct Case {
    std::string override_path;
    std::string stdout_bytes;
  };
  {
    const SuitePath suite_path(ahead + in_suite_path + list_separator +
                               platform::env_text("PATH").value_or(""));
    for (const Case& c :
         {Case{ahead + in_override, "the override's probe"}, Case{without_it, "A 5:probe\n"}}) {
      ToolCommand command("path_probe");
      command.set_env("PATH", c.override_path)
          .set_env("MISBEHAVE_STDOUT", "the override's probe")
          .add_arg("probe");
      EXPECT_EQ(run(command).stdout_bytes, c.stdout_bytes) << c.override_path;
    }
  }
}

#ifdef _WIN32
TEST(ToolRun, WindowsProgramTextRules) {
  struct Case {
    std::string program;
    std::string debug;
  };
  for (const Case& c : {
           Case{"", "Error { kind: InvalidInput, message: \"program path has no file name\" }"},
           Case{intake_test::directory_of_this_test() + "\\",
                "Error { kind: InvalidInput, message: \"program path has no "
                "file name\" }"},
           Case{"no_such_tool_anywhere",
                "Error { kind: NotFound, message: \"program not found\" }"},
       }) {
    auto outcome = suite::run_tool(ToolCommand(c.program));
    ASSERT_FALSE(outcome.has_value()) << c.program;
    EXPECT_EQ(outcome.error().debug(), c.debug) << c.program;
  }
}
#endif

// A path is the file it names, in whichever order it and its ".exe" twin were
// made: no extension is added, so a name that does not exist fails the launch
// even when the twin does. The named file exits with 4, its twin with 0.
TEST(ToolRun, PathRunsTheNamedFileNeverItsExeTwin) {
  struct Case {
    std::vector<std::string> made;  // in this order
    std::string named;
  };
  for (const Case& c : {Case{{"twin", "twin.exe"}, "twin"}, Case{{"twin.exe", "twin"}, "twin"},
                        Case{{"twin", "twin.exe"}, "twin.exe"},
                        Case{{"twin.exe", "twin"}, "twin.exe"}, Case{{"twin.exe"}, "twin"}}) {
    SCOPED_TRACE("named " + c.named + ", made first " + c.made.front());
    intake_test::ScratchDirectory scratch("launcher-twin-test");
    for (const std::string& name : c.made) {
      const std::string original = name == c.named ? "misbehaving_tool" : "argv_echo";
      std::filesystem::copy_file(
          std::filesystem::u8path(intake_test::program_beside_this_test(original)),
          std::filesystem::u8path(scratch.at(name)));
    }
    ToolCommand command(scratch.at(c.named));
    command.set_env("MISBEHAVE_EXIT", "4");
    auto outcome = suite::run_tool(command);
    if (std::find(c.made.begin(), c.made.end(), c.named) == c.made.end()) {
      ASSERT_FALSE(outcome.has_value()) << "a program ran";
      EXPECT_TRUE(outcome.error().debug().starts_with("Os { code: 2, kind: NotFound, "))
          << outcome.error().debug();
    } else {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
      EXPECT_EQ(outcome->exit_status, 4u);
    }
  }
}

#ifdef _WIN32
TEST(ToolRun, BatchScriptRunsThroughTheCommandInterpreter) {
  intake_test::ScratchDirectory scratch;
  const std::string script = scratch.at("launcher test echo.Cmd");
  ASSERT_TRUE(platform::write_file(script, "@echo off\r\necho [%1] [%2]\r\n").has_value());
  ToolCommand command(script);
  command.add_args({"plain", "two words"});
  ToolOutcome outcome = run(command);
  EXPECT_EQ(outcome.exit_status, 0u);
  EXPECT_EQ(outcome.stdout_bytes, "[plain] [\"two words\"]\r\n");
}

TEST(ToolRun, BatchScriptArgumentsThatCmdWouldInterpretAreRefused) {
  for (const char* arg : {"a&b", "100%", "x|y", "say \"hi\"", "(x)", "a^b", "a<b", "a>b", "!v!",
                          "line\nend", "dir\\"}) {
    ToolCommand command(
        platform::join_path(intake_test::directory_of_this_test(), "never_run.BAT. "));
    command.add_arg(arg);
    auto outcome = suite::run_tool(command);
    ASSERT_FALSE(outcome.has_value()) << arg;
    EXPECT_EQ(outcome.error().debug(),
              "Error { kind: InvalidInput, message: \"batch file arguments are invalid\" }")
        << arg;
  }
}
#endif

TEST(ToolRun, ExitCodeIsReported) {
  ToolOutcome outcome = run(misbehaving().set_env("MISBEHAVE_EXIT", "1"));
  EXPECT_EQ(outcome.exit_status, 1u);
  EXPECT_FALSE(outcome.succeeded());
  EXPECT_EQ(suite::render_exit_status(outcome.exit_status), "ExitStatus(ExitStatus(1))");
}

// A handle waited for twice gives its own child's code again, and leaves every
// other child to its own handle, whether that child is still running or done.
TEST(ToolRun, SecondWaitGivesTheFirstCodeAndLeavesOtherChildrenAlone) {
  const std::string program = intake_test::program_beside_this_test("misbehaving_tool");
  auto start = [&](const char* code) {
    const platform::EnvOverride env[] = {{"MISBEHAVE_EXIT", code}};
    auto child = platform::launch({program, {}, env});
    if (!child.has_value()) ADD_FAILURE() << child.error().debug();
    return std::move(child).value();
  };
  // Each reads its input to the end first, so each runs until its input closes.
  platform::LaunchedChild first = start("3");
  platform::LaunchedChild other = start("5");
  ASSERT_TRUE(first.stdin_end.close().has_value());
  ASSERT_EQ(first.process.wait().value(), 3u);
  ASSERT_TRUE(other.stdin_end.close().has_value());
  EXPECT_EQ(first.process.wait().value(), 3u);
  auto other_code = other.process.wait();
  ASSERT_TRUE(other_code.has_value()) << other_code.error().debug();
  EXPECT_EQ(other_code.value(), 5u);
  EXPECT_EQ(other.process.wait().value(), 5u);
}

#ifndef _WIN32
// This process ignores SIGPIPE, as the suite does, and a launching thread
// may have it blocked; the tool still starts with the default disposition and
// nothing blocked, so that writing to a closed pipe ends it as usual.
TEST(ToolRun, ToolStartsWithSigpipeAtItsDefault) {
  struct sigaction here {};
  sigaction(SIGPIPE, nullptr, &here);
  ASSERT_EQ(here.sa_handler, SIG_IGN) << "this process must ignore SIGPIPE, as the suite does";
  for (const bool blocked_here : {false, true}) {
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(blocked_here ? SIG_BLOCK : SIG_UNBLOCK, &broken_pipe, &previous);
    ToolOutcome outcome = run(misbehaving().set_env("MISBEHAVE_SIGPIPE_STATE", "1"));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(outcome.stdout_bytes, "SIGPIPE ignored: no, blocked: no\n") << blocked_here;
  }
}
#endif

TEST(ToolRun, CrashedToolReportsTheSystemStatus) {
  ToolOutcome outcome = run(misbehaving().set_env("MISBEHAVE_CRASH", "1"));
#ifdef _WIN32
  EXPECT_EQ(suite::render_exit_status(outcome.exit_status), "ExitStatus(ExitStatus(3221225477))");
#else
  EXPECT_EQ(outcome.exit_status, 128u + SIGSEGV);
#endif
  EXPECT_FALSE(outcome.succeeded());
}

TEST(ToolRun, InputBytesArriveExactlyThenEndOfFileAndTheCommandCanRunAgain) {
  ToolCommand command = misbehaving();
  command.set_stdin("stdin reminder body");
  for (int round = 0; round < 2; ++round) {
    ToolOutcome outcome = run(command);
    EXPECT_EQ(outcome.stderr_bytes, "stdin reminder body");
    EXPECT_EQ(outcome.stdout_bytes, "");
    EXPECT_EQ(outcome.exit_status, 0u);
  }
}

TEST(ToolRun, WithoutInputBytesTheToolSeesEndOfFileAndMayWriteNothing) {
  ToolOutcome outcome = run(misbehaving());
  EXPECT_EQ(outcome.stdout_bytes, "");
  EXPECT_EQ(outcome.stderr_bytes, "");
  EXPECT_TRUE(outcome.succeeded());
}

TEST(ToolRun, ToolThatIgnoresItsInputStillGivesItsOutcome) {
  ToolCommand command = misbehaving();
  // Far more than a pipe buffer holds, so the feeder meets a closed pipe.
  command.set_stdin(std::string(4 << 20, 'x'))
      .set_env("MISBEHAVE_SKIP_STDIN", "1")
      .set_env("MISBEHAVE_STDERR", "NEW-ALARM-SCHEDULED");
  ToolOutcome outcome = run(command);
  EXPECT_EQ(outcome.exit_status, 0u);
  EXPECT_EQ(outcome.stderr_bytes, "NEW-ALARM-SCHEDULED");
}

TEST(ToolRun, LargeOutputOnBothStreamsAtOnceIsCapturedWhole) {
  // Past the size at which the collector gives its buffer room for a large
  // output, or (on Windows) starts reading into pieces, and not a whole number
  // of reads.
  constexpr std::size_t kBytes = (20u << 20) + 12345;
  ToolOutcome outcome = run(misbehaving().set_env("MISBEHAVE_BYTES", std::to_string(kBytes)));
  ASSERT_EQ(outcome.stdout_bytes.size(), kBytes);
  ASSERT_EQ(outcome.stderr_bytes.size(), kBytes);
  for (std::size_t i = 0; i < kBytes; i += 4099) {
    ASSERT_EQ(outcome.stdout_bytes[i], static_cast<char>('a' + i % 26)) << i;
    ASSERT_EQ(outcome.stderr_bytes[i], static_cast<char>('A' + i % 26)) << i;
  }
}

TEST(ToolRun, RunEndsOnlyWhenABackgroundProcessClosesTheOutput) {
  ToolOutcome outcome = run(misbehaving()
                                .set_env("MISBEHAVE_BACKGROUND_MS", "1500")
                                .set_env("MISBEHAVE_STDOUT", "tool done\n"));
  EXPECT_EQ(outcome.exit_status, 0u);
  EXPECT_EQ(outcome.stdout_bytes, "tool done\nbackground done\n");
}

runner::ToolLimits time_limit(const char* seconds, std::chrono::nanoseconds length) {
  runner::ToolLimits limits;
  limits.time = runner::ToolTimeLimit{length, seconds, std::nullopt};
  return limits;
}

runner::ToolLimits output_limit(std::uint64_t mebibytes) {
  runner::ToolLimits limits;
  limits.output_mib = mebibytes;
  return limits;
}

// The pid of the background process from its "background <pid>" line.
long background_pid(const std::string& output) {
  const std::size_t at = output.find("background ");
  return at == std::string::npos ? 0 : std::atol(output.c_str() + at + 11);
}

// Whether the process is gone within a few seconds (on POSIX a zombie that
// its new parent has not reaped yet counts as gone).
bool ends_soon(long pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, 100) == WAIT_OBJECT_0;
    CloseHandle(process);
    if (ended) return true;
#else
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t name_end = line.rfind(')');
    if (name_end != std::string::npos && line.compare(name_end, 4, ") Z ") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
#endif
  }
  return false;
}

// Runs held to limits: past one the tool's tree is ended, the outcome says
// which limit, and keeps what the tool wrote until then. Without the
// limits each of these runs for a minute or without end.
TEST(ToolRun, ARunPastALimitIsEndedWithWhatTheToolWrote) {
  using suite::ToolEnding;
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    runner::ToolLimits limits;
    ToolEnding ending;
    std::string stdout_start;  // the captured output begins so
    bool background_outlives_the_run = false;
    int ended_by_signal = 0;  // POSIX: the signal that ended the tool, if one is sure
  };
#ifdef _WIN32
  constexpr int kTerminate = 0;  // no signals: the job is terminated
  constexpr int kKill = 0;
#else
  constexpr int kTerminate = SIGTERM;
  constexpr int kKill = SIGKILL;
#endif
  const std::vector<Case> cases{
      {"finishes in time",
       {{"MISBEHAVE_STDOUT", "done\n"}},
       time_limit("30", 30s),
       ToolEnding::Exited,
       "done\n"},
      {"sleeps past the limit",
       {{"MISBEHAVE_STDOUT", "partial\n"}, {"MISBEHAVE_SLEEP_MS", "60000"}},
       time_limit("2", 2s),
       ToolEnding::AfterTimeLimit,
       "partial\n",
       false,
       kTerminate},
      {"ignores SIGTERM",
       {{"MISBEHAVE_STDOUT", "partial\n"},
        {"MISBEHAVE_SLEEP_MS", "60000"},
        {"MISBEHAVE_IGNORE_TERM", "1"}},
       time_limit("2", 2s),
       ToolEnding::AfterTimeLimit,
       "partial\n",
       false,
       kKill},
      {"a background process in its group holds the pipes",
       {{"MISBEHAVE_STDOUT", "tool done\n"},
        {"MISBEHAVE_BACKGROUND_MS", "60000"},
        {"MISBEHAVE_BACKGROUND_SAYS_PID", "1"},
        {"MISBEHAVE_IGNORE_TERM", "1"}},
       time_limit("2", 2s),
       ToolEnding::AfterTimeLimit,
       "tool done\nbackground "},
      // POSIX: the detached process is out of reach; the run ends all the same.
      {"a detached background process holds the pipes",
       {{"MISBEHAVE_STDOUT", "tool done\n"},
        {"MISBEHAVE_BACKGROUND_MS", "60000"},
        {"MISBEHAVE_BACKGROUND_SAYS_PID", "1"},
        {"MISBEHAVE_DETACHED", "1"}},
       time_limit("2", 2s),
       ToolEnding::AfterTimeLimit,
       "tool done\nbackground ",
#ifdef _WIN32
       false},
#else
       true},
#endif
      {"writes to stdout without end",
       {{"MISBEHAVE_ENDLESS", "stdout"}},
       output_limit(1),
       ToolEnding::AfterStdoutLimit,
       "eeee"},
      {"writes to stderr without end",
       {{"MISBEHAVE_ENDLESS", "stderr"}},
       output_limit(2),
       ToolEnding::AfterStderrLimit,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolCommand command = misbehaving();
    command.set_stdin("input");
    for (const auto& [name, value] : c.env) command.set_env(name, value);
    const auto start = std::chrono::steady_clock::now();
    ToolOutcome outcome = run_tool_with(command, c.limits);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.ending, c.ending);
    EXPECT_EQ(outcome.stdout_bytes.substr(0, c.stdout_start.size()), c.stdout_start);
    EXPECT_LT(took, 30s) << "the run was not ended";
#ifndef _WIN32
    if (c.ended_by_signal != 0) {
      EXPECT_EQ(outcome.exit_status, 128u + static_cast<unsigned>(c.ended_by_signal));
    }
#endif
    const std::size_t limit = c.limits.output_mib << 20;
    if (c.ending == ToolEnding::AfterStdoutLimit) {
      EXPECT_EQ(outcome.stdout_bytes.size(), limit);
    }
    if (c.ending == ToolEnding::AfterStderrLimit) {
      EXPECT_EQ(outcome.stderr_bytes.size(), limit);
    } else if (c.ending != ToolEnding::Exited) {
      EXPECT_EQ(outcome.stderr_bytes, "input");
    }
    if (const long pid = background_pid(outcome.stdout_bytes)) {
      if (c.background_outlives_the_run) {
#ifndef _WIN32
        ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
      } else {
        EXPECT_TRUE(ends_soon(pid)) << "the background process " << pid << " was left running";
      }
    }
  }
}

// The check's failure names the limit, and after a time limit shows what
// the tool wrote; the limits are those of the check running on the thread.
TEST(ToolRun, ARunPastALimitFailsTheCheckNamingTheLimit) {
  using namespace std::chrono_literals;
  struct Case {
    const char* env_name;
    const char* env_value;
    runner::ToolLimits limits;
    std::string message;
  };
  const std::vector<Case> cases{
      {"MISBEHAVE_SLEEP_MS", "60000", time_limit("2.5", 2500ms),
       "vesk did not finish within 2.5 s; stdout=partial \xEF\xBF\xBD stderr=input"},
      {"MISBEHAVE_ENDLESS", "stderr", output_limit(1), "vesk wrote more than 1 MiB to stderr"},
      {"MISBEHAVE_ENDLESS", "stdout", output_limit(3), "vesk wrote more than 3 MiB to stdout"},
  };
  for (const Case& c : cases) {
    const runner::ToolLimitsScope scope(c.limits);
    ToolCommand command = misbehaving();
    command.set_stdin("input")
        .set_env("MISBEHAVE_STDOUT", "partial \\xFF")
        .set_env(c.env_name, c.env_value);
    try {
      (void)suite::run_tool_or_fail(command, "vesk");
      ADD_FAILURE() << "the check did not fail: " << c.message;
    } catch (const runner::CheckFailure& failure) {
      EXPECT_EQ(failure.message, c.message);
    }
  }
}

#ifndef _WIN32
// A helper thread that cannot be started, whichever of the three, fails the
// check only after the tool (which would run for a minute) has been ended
// and reaped: no child of this process is left once the failure arrives.
TEST(ToolRun, AHelperThreadThatCannotStartEndsTheToolFirst) {
  if (intake_test::kSanitized) {
    GTEST_SKIP() << "a sanitizer's runtime starts the threads: none can be refused here";
  }
  ASSERT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "this process already has a child";
  for (const int refused : {0, 1, 2}) {
    ToolCommand command = misbehaving();
    command.set_stdin("input")
        .set_env("MISBEHAVE_SKIP_STDIN", "1")
        .set_env("MISBEHAVE_SLEEP_MS", "60000");
    thread_starts_left = refused;
    try {
      (void)suite::run_tool_or_fail(command, "vesk");
      ADD_FAILURE() << "the check did not fail; refused thread " << refused;
    } catch (const runner::CheckFailure& failure) {
      EXPECT_TRUE(failure.message.starts_with("failed to spawn thread: ")) << failure.message;
    }
    thread_starts_left = -1;
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1)
        << "the tool still runs; refused thread " << refused;
    EXPECT_EQ(errno, ECHILD) << refused;
  }
}
#endif

TEST(ToolRun, IllFormedOutputDecodesWithReplacement) {
  ToolOutcome outcome = run(misbehaving()
                                .set_env("MISBEHAVE_STDERR", "\\xC3NEW-ALARM-INVALID\\n")
                                .set_env("MISBEHAVE_STDOUT", "ok \\xF0\\x9F\\x98\\x80"));
  EXPECT_EQ(platform::decode_lossy(outcome.stderr_bytes), "\xEF\xBF\xBDNEW-ALARM-INVALID\n");
  EXPECT_EQ(platform::decode_lossy(outcome.stdout_bytes), "ok \xF0\x9F\x98\x80");
}

struct EnvEntry {
  std::string name;
  std::string value;
};

std::vector<EnvEntry> child_environment(const ToolOutcome& outcome) {
  std::vector<EnvEntry> entries;
  for (const std::string& entry : framed(outcome.stdout_bytes, 'E')) {
    std::size_t eq = entry.find('=', 1);
    entries.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
  }
  return entries;
}

TEST(ToolRun, OverrideMatchesNamesAsTheSystemDoes) {
#ifdef _WIN32
  SetEnvironmentVariableW(L"HOME", nullptr);
  SetEnvironmentVariableW(L"Home", L"old");
#else
  setenv("Home", "old", 1);
#endif
  ToolCommand command(intake_test::program_beside_this_test("argv_echo"));
  command.set_env("ARGV_ECHO_ENV", "1").set_env("HOME", "new");
  std::vector<std::string> homes;
  for (const EnvEntry& e : child_environment(run(command))) {
    std::string upper = e.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "HOME") homes.push_back(e.name + "=" + e.value);
  }
  std::sort(homes.begin(), homes.end());
#ifdef _WIN32
  // One variable remains, under the name the suite's environment gave it.
  EXPECT_EQ(homes, (std::vector<std::string>{"Home=new"}));
  SetEnvironmentVariableW(L"Home", nullptr);
#else
  EXPECT_EQ(homes, (std::vector<std::string>{"HOME=new", "Home=old"}));
  unsetenv("Home");
#endif
}

// Setting a name again replaces its value: the command holds one entry, and
// the tool sees the variable once, with the last value, whether or not the
// suite's own environment has it (PATH).
TEST(ToolRun, OverrideSetTwiceReachesTheToolOnceWithItsLastValue) {
  struct Twice {
    std::string first;
    std::string again;
  };
  std::vector<Twice> cases{{"OVERRIDDEN_TWICE", "OVERRIDDEN_TWICE"}, {"PATH", "PATH"}};
#ifdef _WIN32
  // The system takes these for one name; the first spelling stays.
  cases.push_back({"Overridden_Case", "OVERRIDDEN_CASE"});
#endif
  for (const Twice& c : cases) {
    ToolCommand command(intake_test::program_beside_this_test("argv_echo"));
    command.set_env("ARGV_ECHO_ENV", "1").set_env(c.first, "first").set_env(c.again, "last");
    EXPECT_EQ(command.env().size(), 2u) << c.again;
    std::vector<std::string> seen;
    for (const EnvEntry& e : child_environment(run(command))) {
      if (platform::env_names_equal(e.name, c.first)) seen.push_back(e.name + "=" + e.value);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{c.first + "=last"})) << c.again;
  }
}

#ifdef _WIN32
TEST(ToolRun, ChildEnvironmentIsSortedCaseBlind) {
  ToolCommand command(intake_test::program_beside_this_test("argv_echo"));
  command.set_env("ARGV_ECHO_ENV", "1").set_env("aaa_first", "1").set_env("zzz_last", "1");
  std::vector<EnvEntry> entries;
  for (EnvEntry& entry : child_environment(run(command))) {
    // Wine appends its own WINE* variables, and the system ones it finds
    // missing, after the block it was given.
    bool appended_by_wine = entry.name.rfind("WINE", 0) == 0 || entry.name == "SystemDrive" ||
                            entry.name == "SystemRoot";
    if (!appended_by_wine) entries.push_back(std::move(entry));
  }
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries.front().name, "aaa_first");
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LE(platform::compare_ordinal_case_blind(*platform::utf8_to_utf16(entries[i - 1].name),
                                                   *platform::utf8_to_utf16(entries[i].name)),
              0)
        << entries[i - 1].name << " before " << entries[i].name;
  }
}
#endif

// What the fixture lists of a tool that holds its standard streams and nothing
// else, whatever this process holds or inherited: their numbers on POSIX, and
// nothing on Windows, where it lists the pipe handles besides them.
#ifdef _WIN32
constexpr std::string_view kOnlyItsOwnStreams = "";
#else
constexpr std::string_view kOnlyItsOwnStreams = "0\n1\n2\n";
#endif

TEST(ToolRun, ConcurrentRunsEachHoldOnlyTheirOwnPipes) {
  constexpr int kRuns = 8;
  std::vector<ToolOutcome> outcomes(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([i, &outcomes] {
      ToolCommand command = misbehaving();
      command.set_env("MISBEHAVE_LIST_FDS", "1")
          .set_env("MISBEHAVE_STDERR", "run " + std::to_string(i))
          .set_stdin("input " + std::to_string(i));
      auto outcome = suite::run_tool(command);
      if (outcome.has_value()) outcomes[i] = std::move(outcome).value();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(outcomes[i].stderr_bytes, "run " + std::to_string(i) + "input " + std::to_string(i));
    // No other run's pipe ends.
    EXPECT_EQ(outcomes[i].stdout_bytes, kOnlyItsOwnStreams) << "run " << i;
  }
}

// The log file stays open for the whole run while tools start: the tool
// must not get it. The fixture is given the descriptor or handle value the
// suite holds and says whether that value is valid in the tool.
TEST(ToolRun, TheLogFileTheSuiteHoldsOpenIsNotInherited) {
  intake_test::ScratchDirectory scratch("launcher-inherit-test");
  auto log = platform::open_for_writing(scratch.at("run.log"));
  ASSERT_TRUE(log.has_value()) << log.error().debug();
#ifdef _WIN32
  const auto value = static_cast<unsigned long long>(_get_osfhandle(_fileno(log.value())));
#else
  const auto value = static_cast<unsigned long long>(fileno(log.value()));
#endif
  ToolCommand command = misbehaving();
  command.set_env("MISBEHAVE_PROBE", std::to_string(value));
  const ToolOutcome outcome = run(command);
  std::fclose(log.value());
  EXPECT_EQ(outcome.stdout_bytes, "closed\n") << "value " << value;
}

#ifndef _WIN32
// The whole suite with every file it writes asked for: the log file, the
// JUnit file and kept artefacts. Each tool run holds only its standard
// streams; the kept run.json records what the tool listed.
TEST(ToolRun, ASuiteRunWithEveryFileItWritesHandsNoneToTheTool) {
  intake_test::ScratchDirectory scratch("launcher-suite-inherit-test");
  ToolCommand suite_run(intake_test::program_beside_this_test("new_alarm_intake"));
  suite_run.add_args(std::vector<std::string>{"--test-threads", "1", "--logfile",
                                              scratch.at("run.log"), "stdin_body_accepted"});
  suite_run.set_env("INTAKE_TOOL_vesk", intake_test::program_beside_this_test("misbehaving_tool"))
      .set_env("MISBEHAVE_LIST_FDS", "1")
      .set_env("XML_OUTPUT_FILE", scratch.at("test.xml"))
      .set_env("INTAKE_KEEP_FAILED", scratch.at("kept"));
  const ToolOutcome outcome = run(suite_run);
  EXPECT_EQ(outcome.exit_status, 101u) << outcome.stdout_bytes << outcome.stderr_bytes;
  std::string listed;
  for (char c : kOnlyItsOwnStreams) listed += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::ifstream run_json(platform::join_path(scratch.at("kept"), "stdin_body_accepted/run.json"));
  const std::string recorded{std::istreambuf_iterator<char>(run_json), {}};
  EXPECT_NE(recorded.find("\"stdout\": \"" + listed + "\""), std::string::npos) << recorded;
}
#endif

}  // namespace
