// Many runs in a row: the suite as a child 200 times with its three checks at
// once, and a table of 1,000 checks that each launch a tiny tool, run in this
// process on 2 workers and on many (fewer of each under Wine). Afterwards no
// temporary directory, no descriptor or handle and no unreaped child may be
// left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "runner/src/run.hpp"
#include "suite/home_dir.hpp"
#include "suite/tool_command.hpp"
#include "suite/tool_launcher.hpp"
#include "tests/support/sanitizer.hpp"
#include "tests/support/silent_form.hpp"
#include "tests/support/suite_child.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
// Every Wine process start costs a good part of a second on two cores;
// there are fewer runs, checks and workers.
constexpr int kSuiteRuns = 20;
constexpr std::size_t kChecks = 100;
constexpr std::uint64_t kManyWorkers = 8;
// The posix-threads layer gives a lock its wait object the first time two
// threads meet on it: only a whole table on many workers is sure to have made
// those of the process-wide locks (the launch lock, the early-end registry's).
constexpr std::size_t kWarmUpChecks = kChecks;
constexpr std::uint64_t kWarmUpWorkers = kManyWorkers;
#else
constexpr std::size_t kWarmUpChecks = 4;
constexpr std::uint64_t kWarmUpWorkers = 4;
// Under ThreadSanitizer every process start and every check costs many times
// the native one (minutes on two cores for the whole count): it looks for
// races on as many workers with a tenth of the runs, and the native build
// for what is left behind after the whole count.
constexpr int kSuiteRuns = intake_test::kThreadSanitizer ? 20 : 200;
constexpr std::size_t kChecks = intake_test::kThreadSanitizer ? 100 : 1000;
constexpr std::uint64_t kManyWorkers = 32;
#endif

// Open descriptors (Linux) or handles (Windows) of this process. Wine 8
// reports no handles at all through GetProcessHandleCount; there the handle
// values are probed one by one (they are small multiples of four, and this
// process holds far fewer than the range covers).
std::size_t open_handles() {
#ifdef _WIN32
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  std::size_t probed = 0;
  for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++probed;
  }
  return probed;
#else
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
#endif
}

// A child of this process that has ended without being waited for: the
// answer of a non-blocking wait for any child, or empty.
std::string unreaped_child() {
#ifdef _WIN32
  return {};
#else
  int status = 0;
  pid_t pid = ::waitpid(-1, &status, WNOHANG);
  if (pid > 0) return "child " + std::to_string(pid) + " was left for the test to reap";
  if (pid == 0) return "a child of the test is still running";
  return errno == ECHILD ? std::string() : "waitpid failed";
#endif
}

// Points this process's temporary directory at `directory` while it lives.
class TemporaryDirectoryScope {
 public:
  explicit TemporaryDirectoryScope(const std::string& directory) {
#ifdef _WIN32
    for (const char* name : {"TMP", "TEMP"}) SetEnvironmentVariableA(name, directory.c_str());
#else
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("TMPDIR", directory.c_str(), 1);
#endif
  }
  ~TemporaryDirectoryScope() {
#ifdef _WIN32
    for (const char* name : {"TMP", "TEMP"}) SetEnvironmentVariableA(name, saved_.c_str());
#else
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
#endif
  }
  TemporaryDirectoryScope(const TemporaryDirectoryScope&) = delete;
  TemporaryDirectoryScope& operator=(const TemporaryDirectoryScope&) = delete;

 private:
#ifdef _WIN32
  std::string saved_ = [] {
    auto base = platform::temp_directory();
    return base.has_value() ? base.value() : std::string();
  }();
#else
  std::string saved_;
  bool had_ = false;
#endif
};

class Stress : public intake_test::ScratchTest<> {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (IsSkipped()) return;
    temporary_ = scratch("temporary");
    ASSERT_TRUE(platform::create_directory(temporary_).has_value());
  }
  std::string temporary_;
};

TEST_F(Stress, SuiteRunsManyTimesInARowAndLeavesNothingBehind) {
  const intake_test::EnvList env = {
      {"INTAKE_TOOL_vesk", intake_test::program_beside_this_test("vesk")},
      {"TMPDIR", temporary_},
      {"TMP", temporary_},
      {"TEMP", temporary_}};
  const std::string suite = intake_test::program_beside_this_test("new_alarm_intake");
  for (int run = 0; run < kSuiteRuns; ++run) {
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "suite run " + std::to_string(run));
    intake_test::ChildResult outcome = intake_test::run_child(suite, {"--test-threads", "3"}, env);
    ASSERT_EQ(outcome.exit_status, 0u) << "run " << run << ":\n" << outcome.stdout_bytes;
    ASSERT_NE(outcome.stdout_bytes.find("3 passed; 0 failed"), std::string::npos)
        << outcome.stdout_bytes;
  }
  EXPECT_EQ(faults_test::entries_of(temporary_), std::vector<std::string>{});
  EXPECT_EQ(unreaped_child(), "");
}

// What each of the checks does: a home of its own, a file in it, and a
// tool that reads its input and echoes it.
const std::string& tiny_tool() {
  static const std::string path = intake_test::program_beside_this_test("misbehaving_tool");
  return path;
}

void launches_a_tiny_tool() {
  suite::HomeDir home = runner::expect_ok(suite::HomeDir::create());
  runner::expect_ok(platform::write_file(platform::join_path(home.path(), "msg.txt"), "body\n"));
  suite::ToolCommand command(tiny_tool());
  command.set_env("HOME", home.path()).set_stdin("stdin reminder body");
  suite::ToolOutcome outcome = suite::run_tool_or_fail(command, "misbehaving_tool");
  if (!outcome.succeeded() || outcome.stderr_bytes != "stdin reminder body") {
    runner::fail("unexpected outcome: status " + std::to_string(outcome.exit_status) +
                 " stderr=" + outcome.stderr_bytes);
  }
}

// Reports nothing; keeps only what the run ended with.
using intake_test::SilentForm;

std::vector<runner::CheckDescriptor> launching_checks() {
  static std::vector<std::string> names;
  if (names.empty()) {
    for (std::size_t i = 0; i < kChecks; ++i) {
      names.push_back("launches_" + std::to_string(10000 + i).substr(1));
    }
  }
  std::vector<runner::CheckDescriptor> table;
  for (const std::string& name : names) {
    table.push_back(
        runner::check(name, launches_a_tiny_tool, "tests/faults/stress_test.cpp", {1, 1}));
  }
  return table;
}

TEST_F(Stress, ManyLaunchingChecksLeaveNoHandleDirectoryOrChild) {
  const std::vector<runner::CheckDescriptor> table = launching_checks();
  TemporaryDirectoryScope temporary(temporary_);
  auto run_table = [](runner::CheckTable checks, std::uint64_t workers,
                      runner::RunState& final_state) {
    runner::RunOptions options;
    options.worker_count = workers;
    return runner::run_checks_with(
        options, checks,
        [&](const runner::FormSettings&) { return std::make_unique<SilentForm>(final_state); },
        runner::kRunningLongAfter);
  };
  // What the first run sets up once for the rest of the process (the
  // threading runtime's own objects) is not a leak.
  runner::RunState warm_up;
  ASSERT_EQ(run_table(runner::CheckTable(table).first(kWarmUpChecks), kWarmUpWorkers, warm_up), 0);
  for (std::uint64_t workers : {std::uint64_t{2}, kManyWorkers}) {
    SCOPED_TRACE("workers: " + std::to_string(workers));
    runner::RunState final_state;
    const std::size_t handles_before = open_handles();
    int status = -1;
    {
      faults_test::Watchdog watchdog(std::chrono::seconds(600), "the run of the launching checks");
      status = run_table(table, workers, final_state);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(final_state.passed, kChecks);
    for (const runner::ListedCheck& failed : final_state.failed_list) {
      ADD_FAILURE() << failed.output;
      break;
    }
    EXPECT_EQ(open_handles(), handles_before);
    EXPECT_EQ(faults_test::entries_of(temporary_), std::vector<std::string>{});
    EXPECT_EQ(unreaped_child(), "");
  }
}

}  // namespace
