// A run that ends before its checks do (its standard output closed, or an
// interruption) ends the tools that are still running, with what they
// started, and removes the checks' homes, then ends as it would have: with
// the "error: " line and status 101, or by the signal itself. The premature
// exit file stays, as the test protocol wants of such an end.
#include "platform/early_end.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "runner/check.hpp"
#include "runner/check_end.hpp"
#include "runner/src/run.hpp"
#include "tests/support/environment_scope.hpp"
#include "tests/support/silent_form.hpp"
#include "tests/support/suite_child.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace {

using namespace std::chrono_literals;

// What the sleeping tools recorded: each tool's pid, and each helper's with
// the pid of the tool that started it.
struct Sleepers {
  std::vector<long> tools;
  std::vector<std::pair<long, long>> helpers;
};

Sleepers sleepers_in(const std::string& dir) {
  Sleepers found;
  for (const std::string& name : faults_test::entries_of(dir)) {
    if (name.starts_with("tool-")) {
      found.tools.push_back(std::stol(name.substr(5)));
    } else if (name.starts_with("helper-")) {
      const std::size_t dash = name.find('-', 7);
      found.helpers.emplace_back(std::stol(name.substr(7, dash - 7)),
                                 std::stol(name.substr(dash + 1)));
    }
  }
  return found;
}

constexpr std::size_t kTools = 3;  // one per check, all running at once

// Waits until every check's tool has started its helper and is asleep.
Sleepers await_sleepers(const std::string& dir) {
  faults_test::Watchdog watchdog(faults_test::kChildLimit, "the tools' start");
  for (;;) {
    Sleepers found = sleepers_in(dir);
    if (found.tools.size() == kTools) return found;
    std::this_thread::sleep_for(10ms);
  }
}

class EarlyEnd : public intake_test::ScratchTest<> {
 protected:
  // The suite's environment: the sleeping tool as `vesk`, homes in a
  // temporary folder of the test's own.
  intake_test::EnvList suite_env(const std::string& run) {
    const std::string base = scratch(run);
    EXPECT_TRUE(platform::create_directory(base).has_value());
    EXPECT_TRUE(platform::create_directory(pids(run)).has_value());
    EXPECT_TRUE(platform::create_directory(temporary(run)).has_value());
    return {{"INTAKE_TOOL_vesk", intake_test::program_beside_this_test("sleeping_tool")},
            {"SLEEPER_PIDS", pids(run)},
            // Far longer than an early end takes, well within the watchdog.
            {"SLEEPER_SECONDS", "60"},
            {"TMPDIR", temporary(run)},
            {"TMP", temporary(run)},
            {"TEMP", temporary(run)},
            {"TEST_PREMATURE_EXIT_FILE", premature(run)}};
  }
  std::string pids(const std::string& run) { return platform::join_path(scratch(run), "pids"); }
  std::string temporary(const std::string& run) { return platform::join_path(scratch(run), "tmp"); }
  std::string premature(const std::string& run) {
    return platform::join_path(scratch(run), "premature");
  }

  // What the run left: homes, and the premature exit file.
  void expect_nothing_left_but_the_premature_exit_file(const std::string& run) {
    EXPECT_EQ(faults_test::entries_of(temporary(run)), std::vector<std::string>{});
    EXPECT_TRUE(platform::file_type(premature(run)).has_value());
  }
};

const std::vector<std::string> kRunArgs = {"--test-threads", "3"};

#ifdef _WIN32

void end_process(long pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr) << "pid " << pid;
  TerminateProcess(process, 9);
  CloseHandle(process);
}

// Gone, or ended and only still held open by someone.
bool still_running(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

void expect_all_ended(const Sleepers& sleepers) {
  for (long tool : sleepers.tools) EXPECT_FALSE(still_running(tool)) << "tool " << tool;
  for (const auto& [tool, helper] : sleepers.helpers) {
    EXPECT_FALSE(still_running(helper)) << "helper " << helper << " of tool " << tool;
  }
}

struct Orphans {
  bool adopted() const { return true; }
};

#else

void end_process(long pid) { ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0) << pid; }

// The test adopts what the suite's tools leave when their parents end, so
// that it can tell how each of them ended.
struct Orphans {
#ifdef __linux__
  Orphans() : adopted_(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {}
  ~Orphans() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 0); }
#else
  Orphans() = default;
#endif
  bool adopted() const { return adopted_; }

 private:
  bool adopted_ = false;
};

// The status of an adopted process once it has ended; ECHILD for one that
// its own parent reaped while it lived (a tool reaped by the suite).
std::string how_it_ended(long pid) {
  faults_test::Watchdog watchdog(faults_test::kChildLimit, "pid " + std::to_string(pid));
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(static_cast<pid_t>(pid), &status, 0)) < 0 && errno == EINTR) {
  }
  if (got < 0) return "reaped by its parent";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// A tool either was reaped by the suite after its end or is an orphan that
// the end killed; a helper, whose parent never waits for it, is the latter.
// One that sleeps on ends by itself, with code 0.
void expect_all_ended(const Sleepers& sleepers) {
  const std::string killed = "signal " + std::to_string(SIGKILL);
  for (long tool : sleepers.tools) {
    const std::string ended = how_it_ended(tool);
    EXPECT_TRUE(ended == killed || ended == "reaped by its parent")
        << "tool " << tool << ": " << ended;
  }
  for (const auto& [tool, helper] : sleepers.helpers) {
    EXPECT_EQ(how_it_ended(helper), killed) << "helper of tool " << tool;
  }
}

#endif

// Standard output goes to a pipe that the test closes after the first line;
// then one check's tool and its helper are ended, so that its check finishes
// and the suite's next report line meets the closed pipe. With failure
// artefacts kept, that check's failure is kept, and nothing of the checks
// whose tools the early end ended.
TEST_F(EarlyEnd, StdoutClosedAfterTheFirstLine) {
  if (IsSkipped()) return;
  Orphans orphans;
  if (!orphans.adopted()) GTEST_SKIP() << "this system cannot make the test adopt orphans";
  for (const bool keep_failed : {false, true}) {
    const std::string run = keep_failed ? "closed-keeping" : "closed";
    SCOPED_TRACE(run);
    suite::ToolCommand command(intake_test::program_beside_this_test("new_alarm_intake"));
    command.add_args(std::span<const std::string>(kRunArgs));
    for (const auto& [name, value] : suite_env(run)) command.set_env(name, value);
    const std::string kept = platform::join_path(scratch(run), "kept");
    if (keep_failed) command.set_env("INTAKE_KEEP_FAILED", kept);
    auto launched = platform::launch({command.program(), command.args(), command.env()});
    ASSERT_TRUE(launched.has_value()) << launched.error().debug();
    platform::LaunchedChild suite = std::move(launched).value();
    (void)suite.stdin_end.close();
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "the suite");
    char byte = 0;
    while (byte != '\n') {
      auto got = suite.stdout_end.read(std::span<char>(&byte, 1));
      ASSERT_TRUE(got.has_value() && got.value() == 1) << "no first line";
    }
    ASSERT_TRUE(suite.stdout_end.close().has_value());
    const Sleepers sleepers = await_sleepers(pids(run));
    const long victim = sleepers.tools.front();
    for (const auto& [tool, helper] : sleepers.helpers) {
      if (tool == victim) end_process(helper);
    }
    end_process(victim);

    auto status = suite.process.wait();
    ASSERT_TRUE(status.has_value()) << status.error().debug();
    // Before standard error is read to its end: a tool left running may hold
    // it open (a Windows tool inherits the suite's handles).
    expect_nothing_left_but_the_premature_exit_file(run);
    expect_all_ended(sleepers);
    if (keep_failed) {
      EXPECT_EQ(faults_test::entries_of(kept).size(), 1u);
    }
    std::string err;
    std::array<char, 4096> buffer;
    for (;;) {
      auto got = suite.stderr_end.read(buffer);
      if (!got.has_value() || got.value() == 0) break;
      err.append(buffer.data(), got.value());
    }
    EXPECT_EQ(status.value(), 101u) << err;
    EXPECT_TRUE(err.starts_with("error: writing the run report failed: ")) << err;
    // Then, when the failure was kept, where it was.
    const std::string where =
        keep_failed ? "note: the failure artefacts of 1 check are kept in " + kept + "\n" : "";
    EXPECT_EQ(err.substr(err.find('\n') + 1), where) << err;
  }
}

// With failure artefacts kept, a check's home is removed at the check's end,
// after the check function has returned and the home's owner is gone. An
// early end at that moment removes it too.
std::string deferred_home;
bool deferred_home_outlived_the_early_end = true;

void ends_early_before_its_home_is_settled() {
  suite::HomeDir home = runner::expect_ok(suite::HomeDir::create());
  deferred_home = home.path();
  // Registered last, so it runs first: before the artefacts are settled.
  (void)runner::at_check_end([](const runner::SettledCheck&) {
    platform::end_early();
    deferred_home_outlived_the_early_end = platform::file_type(deferred_home).has_value();
    return std::string();
  });
}

TEST_F(EarlyEnd, RemovesAHomeWhoseRemovalWaitsForTheCheckEnd) {
  if (IsSkipped()) return;
  const std::string kept = scratch("kept");
  intake_test::set_variable("INTAKE_KEEP_FAILED", kept);
  const runner::CheckDescriptor table[] = {
      runner::check("ends_early", ends_early_before_its_home_is_settled,
                    "tests/faults/early_end_test.cpp", {1, 1})};
  runner::RunOptions options;
  options.worker_count = 1;
  runner::RunState final_state;
  (void)runner::run_checks_with(
      options, table,
      [&](const runner::FormSettings&) {
        return std::make_unique<intake_test::SilentForm>(final_state);
      },
      runner::kRunningLongAfter);
  intake_test::set_variable("INTAKE_KEEP_FAILED", std::nullopt);
  ASSERT_FALSE(deferred_home.empty());
  EXPECT_FALSE(deferred_home_outlived_the_early_end) << deferred_home;
  (void)platform::remove_tree(deferred_home);
}

#ifdef _WIN32

// Ctrl+Break on the console the suite shares, sent to the suite's process
// group alone; its tools ignore it. The system's own handler ends the suite
// afterwards, with the status it gives every such end.
TEST_F(EarlyEnd, CtrlBreakWhileToolsSleep) {
  if (IsSkipped()) return;
  const bool made_console = GetConsoleWindow() == nullptr && AllocConsole();
  if (GetConsoleWindow() == nullptr && !made_console) {
    GTEST_SKIP() << "no console to share with the suite: " << GetLastError();
  }
  const std::string run = "break";
  const std::optional<PROCESS_INFORMATION> created =
      faults_test::start_in_own_group(intake_test::program_beside_this_test("new_alarm_intake"),
                                      " --test-threads 3", suite_env(run));
  ASSERT_TRUE(created.has_value()) << GetLastError();
  const Sleepers sleepers = await_sleepers(pids(run));
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, created->dwProcessId)) {
    const DWORD error = GetLastError();
    TerminateProcess(created->hProcess, 1);
    for (long tool : sleepers.tools) end_process(tool);
    for (const auto& [tool, helper] : sleepers.helpers) end_process(helper);
    CloseHandle(created->hProcess);
    if (made_console) FreeConsole();
    GTEST_SKIP() << "Ctrl+Break cannot be sent here: error " << error;
  }
  ASSERT_EQ(WaitForSingleObject(created->hProcess, 120000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(created->hProcess, &code);
  CloseHandle(created->hProcess);
  if (made_console) FreeConsole();
  EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  expect_nothing_left_but_the_premature_exit_file(run);
  expect_all_ended(sleepers);
}

#else

// Whether `signal` waits to be taken by a thread of process `pid`; false
// where the system does not say.
bool pending_in(pid_t pid, int signal) {
#ifdef __linux__
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("ShdPnd:")) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
  }
#else
  (void)pid;
  (void)signal;
#endif
  return false;
}

// Sets a signal's disposition for the scope; a child started meanwhile
// inherits an ignored one.
class Disposition {
 public:
  Disposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &previous_);
  }
  ~Disposition() { ::sigaction(signal_, &previous_, nullptr); }
  Disposition(const Disposition&) = delete;
  Disposition& operator=(const Disposition&) = delete;

 private:
  int signal_;
  struct sigaction previous_ = {};
};

// Starts the suite with `env` ahead of this process's environment, and its
// input and output on /dev/null; its pid, or 0 when it cannot start.
pid_t start_suite(const intake_test::EnvList& env) {
  std::vector<std::string> texts{intake_test::program_beside_this_test("new_alarm_intake")};
  texts.insert(texts.end(), kRunArgs.begin(), kRunArgs.end());
  return faults_test::spawn_quietly(std::move(texts), env);
}

// The suite's wait status once it has ended.
int wait_for_suite(pid_t pid, const std::string& run) {
  faults_test::Watchdog watchdog(faults_test::kChildLimit, "the suite (" + run + ")");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct SignalCase {
  std::string label;
  std::optional<int> ignored;  // at the suite's start, as under nohup
  std::vector<int> sent;       // in turn, each taken before the next is sent
  int ends_by;
};

// The suite signalled while every check's tool sleeps ends by that signal;
// one that the suite was started with ignored stays ignored.
TEST_F(EarlyEnd, InterruptedWhileToolsSleep) {
  if (IsSkipped()) return;
  Orphans orphans;
  if (!orphans.adopted()) GTEST_SKIP() << "this system cannot make the test adopt orphans";
  const std::vector<SignalCase> cases = {
      {"sigint", std::nullopt, {SIGINT}, SIGINT},
      {"sigterm", std::nullopt, {SIGTERM}, SIGTERM},
      {"sighup", std::nullopt, {SIGHUP}, SIGHUP},
      {"sighup-ignored", SIGHUP, {SIGHUP, SIGTERM}, SIGTERM},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.label);
    const intake_test::EnvList env = suite_env(c.label);
    pid_t pid = 0;
    {
      std::optional<Disposition> ignored;
      if (c.ignored) ignored.emplace(*c.ignored, SIG_IGN);
      pid = start_suite(env);
    }
    ASSERT_NE(pid, 0);
    const Sleepers sleepers = await_sleepers(pids(c.label));
    for (const int signal : c.sent) {
      ASSERT_EQ(::kill(pid, signal), 0);
      faults_test::Watchdog watchdog(faults_test::kChildLimit, "the suite taking a signal");
      while (pending_in(pid, signal)) std::this_thread::yield();
    }
    const int status = wait_for_suite(pid, c.label);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.ends_by) << "status " << status;
    expect_nothing_left_but_the_premature_exit_file(c.label);
    expect_all_ended(sleepers);
  }
}

// Reaps every process this test adopted, once it has ended.
void reap_adopted() {
  faults_test::Watchdog watchdog(faults_test::kChildLimit, "the adopted processes");
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

constexpr int kWritersPerTool = 4;
// A home left behind showed in about one run in 40 when the early end waited
// for each tool alone, not for the rest of its process group.
constexpr int kWritingRuns = 200;

// The suite signalled while every check's tool has writers in its process
// group making folder after folder in its home: the homes go all the same,
// as the early end removes them only once each group has ended.
TEST_F(EarlyEnd, InterruptedWhileToolsWrite) {
  if (IsSkipped()) return;
  Orphans orphans;
  if (!orphans.adopted()) GTEST_SKIP() << "this system cannot make the test adopt orphans";
  const std::string ready = scratch("ready");
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0) << std::strerror(errno);
  // Open both ways, so that opening it waits for nobody and a read waits for
  // the writers' bytes instead of seeing the end of the stream.
  const int ready_bytes = ::open(ready.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(ready_bytes, 0) << std::strerror(errno);
  for (int round = 0; round < kWritingRuns; ++round) {
    const std::string run = "writing-" + std::to_string(round);
    const int signal = round % 2 == 0 ? SIGTERM : SIGINT;
    intake_test::EnvList env = suite_env(run);
    for (platform::EnvOverride& var : env) {
      if (var.name == "INTAKE_TOOL_vesk")
        var.value = intake_test::program_beside_this_test("writing_tool");
    }
    env.push_back({"WRITER_READY", ready});
    env.push_back({"WRITER_COUNT", std::to_string(kWritersPerTool)});
    const pid_t pid = start_suite(env);
    ASSERT_NE(pid, 0);
    {
      faults_test::Watchdog watchdog(faults_test::kChildLimit, "the writers' start");
      for (int started = 0; started < static_cast<int>(kTools) * kWritersPerTool; ++started) {
        char byte = 0;
        ASSERT_EQ(::read(ready_bytes, &byte, 1), 1) << std::strerror(errno);
      }
    }
    ASSERT_EQ(::kill(pid, signal), 0);
    const int status = wait_for_suite(pid, run);
    reap_adopted();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << run << ": status " << status;
    ASSERT_EQ(faults_test::entries_of(temporary(run)), std::vector<std::string>{}) << run;
    ASSERT_TRUE(platform::remove_tree(scratch(run)).has_value()) << run;
  }
  ::close(ready_bytes);
}

#endif

}  // namespace
