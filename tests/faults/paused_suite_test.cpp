// The suite stopped at a known point of keeping a failed check's artefacts
// or writing the JUnit file (paused_suite), and then interrupted there, or
// met by what another process planted in the folder it writes.
//
// An interruption while the run writes or removes something of its own (the
// folder a failed check's artefacts are written in, an earlier run's folder
// being removed, the JUnit file's temporary) leaves none of it behind; the
// run still ends by the interruption. Another interruption while that
// cleanup is under way ends the run at once, with one line naming what it
// left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "platform/error.hpp"
#include "platform/filesystem.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/program.hpp"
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
#endif

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCheck = "leaves_its_home";
constexpr std::string_view kInterruptedAgain =
    "error: interrupted again before the cleanup was done; left behind: ";

#ifdef _WIN32
// Ctrl+Break, the one console event a process group of its own takes.
constexpr int kInterruption = CTRL_BREAK_EVENT;
constexpr int kAnother = CTRL_BREAK_EVENT;
#else
constexpr int kInterruption = SIGINT;
constexpr int kAnother = SIGTERM;
#endif

struct PausePoint {
  std::string label;
  std::string pause_at;  // a part of the tracked entry's path
  bool earlier_run;      // an earlier run's folder stands in the check's place
  bool junit;            // the JUnit file is written (and no artefacts kept)
  std::vector<int> sent;
};

std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The same run, but one that stops nowhere.
intake_test::EnvList without_pause(intake_test::EnvList env) {
  for (platform::EnvOverride& var : env) {
    if (var.name == "PAUSE_AT") var.value.clear();
  }
  return env;
}

class PausedSuite : public intake_test::ScratchTest<> {
 protected:
  std::string folder(const PausePoint& point, std::string_view name) {
    return platform::join_path(scratch(point.label), name);
  }

  intake_test::EnvList prepare(const PausePoint& point) {
    EXPECT_TRUE(platform::create_directory(scratch(point.label)).has_value());
    for (const std::string_view name : {"tmp", "keep", "pause", "out"}) {
      EXPECT_TRUE(platform::create_directory(folder(point, name)).has_value()) << name;
    }
    if (point.earlier_run) {
      const std::string earlier = platform::join_path(folder(point, "keep"), kCheck);
      EXPECT_TRUE(platform::create_directory(earlier).has_value());
      EXPECT_TRUE(
          platform::write_file(platform::join_path(earlier, "run.json"), "{}\n").has_value());
    }
    intake_test::EnvList env = {{"TMPDIR", folder(point, "tmp")},
                                {"TMP", folder(point, "tmp")},
                                {"TEMP", folder(point, "tmp")},
                                {"INTAKE_KEEP_FAILED", point.junit ? "" : folder(point, "keep")},
                                {"PAUSE_AT", point.pause_at},
                                {"PAUSE_DIR", folder(point, "pause")},
                                {"PAUSE_STAY", point.sent.size() > 1 ? "1" : ""}};
    if (point.junit) {
      env.push_back({"XML_OUTPUT_FILE", platform::join_path(folder(point, "out"), "test.xml")});
    }
    return env;
  }

  void await_file(const PausePoint& point, std::string_view name) {
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "the suite reaching " + point.label);
    const std::string path = platform::join_path(folder(point, "pause"), name);
    while (!platform::file_type(path).has_value()) std::this_thread::sleep_for(5ms);
  }

  // What the run left in the folders it worked in.
  void expect_left(const PausePoint& point, const std::vector<std::string>& keep) {
    EXPECT_EQ(faults_test::entries_of(folder(point, "tmp")), std::vector<std::string>{});
    EXPECT_EQ(faults_test::entries_of(folder(point, "keep")), keep);
    for (const std::string& name : faults_test::entries_of(folder(point, "out"))) {
      EXPECT_EQ(name, "test.xml");
    }
  }
};

const std::vector<PausePoint> kPoints = {
#ifdef _WIN32
    {"artefacts-written", ".new-", false, false, {kInterruption}},
    {"junit-written", ".partial-", false, true, {kInterruption}},
    {"again", ".new-", false, false, {kInterruption, kAnother}},
#else
    {"artefacts-written", ".new-", false, false, {SIGINT}},
    {"earlier-removed", ".old-", true, false, {SIGTERM}},
    {"junit-written", ".partial-", false, true, {SIGHUP}},
    {"again", ".new-", false, false, {kInterruption, kAnother}},
#endif
};

#ifdef _WIN32

struct Child {
  HANDLE process = nullptr;
  DWORD id = 0;
};

// In a process group of its own, on the console this test shares, with its
// standard error in `errors`.
std::optional<Child> start(const intake_test::EnvList& env, const std::string& errors) {
  const std::optional<PROCESS_INFORMATION> created = faults_test::start_in_own_group(
      intake_test::program_beside_this_test("paused_suite"), "", env, errors);
  if (!created) return std::nullopt;
  return Child{created->hProcess, created->dwProcessId};
}

bool interrupt(const Child& child, int) {
  return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.id) != 0;
}

// The exit code.
long wait_for(const Child& child) {
  if (WaitForSingleObject(child.process, 120000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(child.process, &code);
  CloseHandle(child.process);
  return static_cast<long>(code);
}

long ended_by(int) { return static_cast<long>(STATUS_CONTROL_C_EXIT); }

void stop(const Child& child) {
  TerminateProcess(child.process, 1);
  WaitForSingleObject(child.process, INFINITE);
  CloseHandle(child.process);
}

#else

struct Child {
  pid_t pid = 0;
};

std::optional<Child> start(const intake_test::EnvList& env, const std::string& errors) {
  const pid_t pid = faults_test::spawn_quietly(
      {intake_test::program_beside_this_test("paused_suite")}, env, errors);
  if (pid == 0) return std::nullopt;
  return Child{pid};
}

bool interrupt(const Child& child, int signal) { return ::kill(child.pid, signal) == 0; }

// The exit code, or the signal that ended it as a negative number.
long wait_for(const Child& child) {
  faults_test::Watchdog watchdog(faults_test::kChildLimit, "the paused suite");
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

long ended_by(int signal) { return -signal; }

void stop(const Child& child) {
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
}

#endif

TEST_F(PausedSuite, AnInterruptionLeavesNothingOfItsOwn) {
  if (IsSkipped()) return;
#ifdef _WIN32
  const bool made_console = GetConsoleWindow() == nullptr && AllocConsole();
  if (GetConsoleWindow() == nullptr && !made_console) {
    GTEST_SKIP() << "no console to share with the suite: " << GetLastError();
  }
#endif
  for (const PausePoint& point : kPoints) {
    SCOPED_TRACE(point.label);
    const std::string errors = folder(point, "errors");
    const intake_test::EnvList env = prepare(point);
    const std::optional<Child> child = start(env, errors);
    ASSERT_TRUE(child.has_value());
    await_file(point, "paused");
    const std::string paused = read_text(platform::join_path(folder(point, "pause"), "paused"));
    for (std::size_t i = 0; i < point.sent.size(); ++i) {
      if (i > 0) await_file(point, "resumed");
      if (!interrupt(*child, point.sent[i])) {
        stop(*child);
        GTEST_SKIP() << "an interruption cannot be sent here";
      }
    }
    EXPECT_EQ(wait_for(*child), ended_by(point.sent.back()));
    const std::string said = read_text(errors);
    if (point.sent.size() == 1) {
      expect_left(point, {});
      EXPECT_EQ(said.find("interrupted again"), std::string::npos) << said;
      continue;
    }
    // Ended at once: the folder being written stays, and the line names it;
    // the next run removes it.
    EXPECT_EQ(said, std::string(kInterruptedAgain) + platform::debug_quote(paused) + "\n");
    EXPECT_TRUE(platform::file_type(paused).has_value()) << paused;
    const intake_test::EnvList next = without_pause(env);
    const std::optional<Child> after = start(next, folder(point, "errors-next"));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(wait_for(*after), 101);
    expect_left(point, {std::string(kCheck)});
  }
#ifdef _WIN32
  if (made_console) FreeConsole();
#endif
}

struct Planted {
  std::string label;
  std::string name;  // what the suite is about to write in the folder
  bool link;         // a link to a file of the user's, else a file
};

// What another process plants in the folder being written, at a name the
// suite is about to write, is never written through: keeping the artefacts
// fails with a line naming that file, the user's file keeps its content and
// permissions, and the folder goes (the link with it, as a link).
TEST_F(PausedSuite, WritesNothingThroughWhatIsPlantedInItsFolder) {
  if (IsSkipped()) return;
  const std::vector<Planted> cases = {
#ifdef _WIN32
      // Wine makes no link from the Windows side.
      {"file-run-json", "run.json", false},
      {"file-replay", "replay.cmd", false},
#else
      {"link-run-json", "run.json", true},
      {"link-replay", "replay.sh", true},
      {"file-run-json", "run.json", false},
#endif
  };
  for (const Planted& plant : cases) {
    SCOPED_TRACE(plant.label);
    const PausePoint point{plant.label, ".new-", false, false, {}};
    intake_test::EnvList env = prepare(point);
    const std::string go = platform::join_path(folder(point, "pause"), "go");
    env.push_back({"PAUSE_UNTIL", go});
    const std::string errors = folder(point, "errors");
    const std::optional<Child> child = start(env, errors);
    ASSERT_TRUE(child.has_value());
    await_file(point, "paused");
    const std::string made = read_text(platform::join_path(folder(point, "pause"), "paused"));
    const std::string users = folder(point, "users-file");
    ASSERT_TRUE(platform::write_file(users, "the user's own\n").has_value());
    const std::string planted = platform::join_path(made, plant.name);
#ifndef _WIN32
    ASSERT_EQ(::chmod(users.c_str(), 0600), 0);
    if (plant.link) {
      ASSERT_EQ(::symlink(users.c_str(), planted.c_str()), 0);
    }
#endif
    if (!plant.link) {
      ASSERT_TRUE(platform::write_file(planted, "planted\n").has_value());
    }
    ASSERT_TRUE(platform::write_file(go, "").has_value());
    EXPECT_EQ(wait_for(*child), 101);
    const std::string said = read_text(errors);
    const std::string target = platform::join_path(folder(point, "keep"), kCheck);
    EXPECT_NE(said.find("error: the failure artefacts of leaves_its_home could not be kept in " +
                        target + ": "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(platform::debug_quote(planted)), std::string::npos) << said;
    EXPECT_NE(said.find("AlreadyExists"), std::string::npos) << said;
    EXPECT_EQ(read_text(users), "the user's own\n");
#ifndef _WIN32
    struct stat after = {};
    ASSERT_EQ(::stat(users.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
#endif
    expect_left(point, {});
  }
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> joined(std::vector<std::string> names,
                                const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  return sorted(std::move(names));
}

// What the second snapshot holds that the first does not.
std::vector<std::string> added(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
  std::vector<std::string> names;
  for (const std::string& name : after) {
    if (std::find(before.begin(), before.end(), name) == before.end()) names.push_back(name);
  }
  return sorted(std::move(names));
}

// A run killed outright cannot clean up. The next run that makes something
// in the same folders removes what the dead run left there (its home, the
// folder its failed check was being kept in), and nothing of a run that is
// still alive, which then ends as it would have.
TEST_F(PausedSuite, TheNextRunRemovesWhatADeadRunLeft) {
  if (IsSkipped()) return;
  const PausePoint point{"dead-run", ".new-", false, false, {}};
  const intake_test::EnvList shared = prepare(point);
  const std::string tmp = folder(point, "tmp");
  const std::string keep = folder(point, "keep");
  const auto start_paused = [&](const std::string& run) {
    const std::string pause = folder(point, "pause-" + run);
    EXPECT_TRUE(platform::create_directory(pause).has_value());
    intake_test::EnvList env = shared;
    for (platform::EnvOverride& var : env) {
      if (var.name == "PAUSE_DIR") var.value = pause;
    }
    env.push_back({"PAUSE_UNTIL", platform::join_path(pause, "go")});
    std::optional<Child> child = start(env, folder(point, "errors-" + run));
    EXPECT_TRUE(child.has_value());
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "the " + run + " run's pause");
    while (!platform::file_type(platform::join_path(pause, "paused")).has_value()) {
      std::this_thread::sleep_for(5ms);
    }
    return child;
  };

  const std::optional<Child> killed = start_paused("killed");
  ASSERT_TRUE(killed.has_value());
  const std::vector<std::string> killed_tmp = sorted(faults_test::entries_of(tmp));
  const std::vector<std::string> killed_keep = sorted(faults_test::entries_of(keep));
  const std::optional<Child> live = start_paused("live");
  ASSERT_TRUE(live.has_value());
  const std::vector<std::string> live_tmp = added(killed_tmp, faults_test::entries_of(tmp));
  const std::vector<std::string> live_keep = added(killed_keep, faults_test::entries_of(keep));
  ASSERT_FALSE(live_tmp.empty());
  ASSERT_FALSE(live_keep.empty());
  stop(*killed);
  ASSERT_EQ(sorted(faults_test::entries_of(keep)), joined(killed_keep, live_keep));

  const intake_test::EnvList next = without_pause(shared);
  const std::optional<Child> after = start(next, folder(point, "errors-next"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(wait_for(*after), 101);
  EXPECT_EQ(sorted(faults_test::entries_of(tmp)), live_tmp);
  EXPECT_EQ(sorted(faults_test::entries_of(keep)), joined(live_keep, {std::string(kCheck)}));

  ASSERT_TRUE(
      platform::write_file(platform::join_path(folder(point, "pause-live"), "go"), "").has_value());
  EXPECT_EQ(wait_for(*live), 101);
  EXPECT_EQ(read_text(folder(point, "errors-live")),
            "note: the failure artefacts of 1 check are kept in " + keep + "\n");
  expect_left(point, {std::string(kCheck)});
}

}  // namespace
