// A run killed outright cannot clean up: what it made in a shared folder is
// on record in its ledger, and a later run's sweep removes it, once the run
// is dead and never while it lives. Nothing a ledger does not name, nothing
// it names outside its folder, and no ledger that is not a plain file of
// this user's is touched; two sweeps at once remove a dead run's entries
// once, and a sweep never takes the ledger of a run that is making it.
#include "platform/src/run_ledger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/this_process.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using platform::run_ledger::Ledger;
using platform::run_ledger::sweep_dead_runs;

// Set, this program is started again as a run that holds a ledger in the
// folder it names, instead of running tests.
constexpr const char* kHolderVariable = "RUN_LEDGER_HOLDER_FOLDER";

// What the holder makes and records; it also makes and records kKept, then
// forgets it, as a run does with a folder it moved into place for the user.
const std::vector<std::string> kRecorded = {".tmpHome01", ".tmpHome02", "run.json"};
constexpr std::string_view kKept = "kept";
// Another program's folder of the homes' form, and a file of the user's.
const std::vector<std::string> kUnrelated = {".tmpAbc123", "notes.txt"};

constexpr std::string_view kLedgerPrefix = ".intake-run-";

std::string made(const platform::Result<void>& result) {
  return result ? std::string() : result.error().debug();
}

#ifndef _WIN32
// A record that the file size limit cuts short after "+notes.txt", as a full
// disk would: the record is refused, and the torn line must neither name the
// user's file nor run into what the run records next.
std::string tear_a_line(Ledger& ledger) {
  struct rlimit before;
  if (::getrlimit(RLIMIT_FSIZE, &before) != 0) return "no file size limit";
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit cut = before;
  cut.rlim_cur = 1 + kUnrelated[1].size();
  if (::setrlimit(RLIMIT_FSIZE, &cut) != 0) return "the file size limit is not set";
  const bool refused = !ledger.record(kUnrelated[1] + ".old");
  if (::setrlimit(RLIMIT_FSIZE, &before) != 0) return "the file size limit is not restored";
  return refused ? std::string() : "the cut record was not refused";
}
#endif

// The holder: tears a line (POSIX), makes a home with a tree in it, an empty
// one, a file and the kept folder, records them as it goes, says
// "ready <pid>" on standard error and waits for the end of its standard
// input.
int hold_a_ledger(const std::string& folder) {
  platform::Result<Ledger> ledger = Ledger::create(folder);
  std::string failed = ledger ? std::string() : ledger.error().debug();
  auto step = [&](const platform::Result<void>& result) {
    if (failed.empty()) failed = made(result);
  };
  auto path = [&](std::string_view name) { return platform::join_path(folder, name); };
  if (ledger) {
#ifndef _WIN32
    failed = tear_a_line(*ledger);
#endif
    step(platform::create_directories(platform::join_path(path(kRecorded[0]), "deeper")));
    step(platform::write_file(platform::join_path(path(kRecorded[0]), "alarm"), "wake\n"));
    step(platform::create_directory(path(kRecorded[1])));
    step(platform::write_file(path(kRecorded[2]), "{}\n"));
    for (const std::string& name : kRecorded) step(ledger->record(name));
    step(platform::create_directory(path(kKept)));
    step(ledger->record(kKept));
    step(ledger->forget(kKept));
  }
  if (!failed.empty()) {
    std::fprintf(stderr, "holder failed: %s\n", failed.c_str());
    return 1;
  }
  std::fprintf(stderr, "ready %ld\n", intake_test::this_process_id());
  std::fflush(stderr);
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}

class Holder : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* folder = std::getenv(kHolderVariable)) {
      const int status = hold_a_ledger(folder);
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }
};
[[maybe_unused]] ::testing::Environment* const kHolder =
    ::testing::AddGlobalTestEnvironment(new Holder);

// The names in the folder, ledgers apart, in order; and its ledgers.
struct Listing {
  std::vector<std::string> names;
  std::vector<std::string> ledgers;
};

Listing list(const std::string& folder) {
  Listing listing;
  for (std::string& name : faults_test::entries_of(folder)) {
    (name.starts_with(kLedgerPrefix) ? listing.ledgers : listing.names).push_back(std::move(name));
  }
  std::sort(listing.names.begin(), listing.names.end());
  return listing;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> joined(std::vector<std::string> parts,
                                const std::vector<std::string>& more) {
  parts.insert(parts.end(), more.begin(), more.end());
  return sorted(std::move(parts));
}

// A holder started by the test, until it has been waited for.
struct StartedHolder {
  std::optional<platform::LaunchedChild> child;
  long pid = 0;
  std::string output;
  std::thread drain;

  // Ends it outright: no code of its own runs.
  void kill() const {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr) << "pid " << pid;
    EXPECT_TRUE(TerminateProcess(process, 9));
    CloseHandle(process);
#else
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0) << pid;
#endif
  }

  std::uint32_t wait() {
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "the ledger holder's end");
    platform::Result<std::uint32_t> status = child->process.wait();
    if (drain.joinable()) drain.join();
    EXPECT_TRUE(status.has_value());
    return status.value_or(9999);
  }
};

class RunLedger : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_TRUE(platform::create_directory(scratch_.at(kUnrelated[0])).has_value());
    scratch_.write(kUnrelated[0], "inside", "another program's\n");
    ASSERT_TRUE(platform::write_file(scratch_.at(kUnrelated[1]), "mine\n").has_value());
  }

  // Starts this program again as a holder in the scratch folder; returns
  // once it has recorded everything.
  void start_holder(StartedHolder& holder) {
    platform::Result<std::string> self = platform::executable_path();
    ASSERT_TRUE(self.has_value()) << self.error().debug();
    const std::vector<platform::EnvOverride> env = {{kHolderVariable, scratch_.path()}};
    const std::vector<std::string> no_args;
    platform::Result<platform::LaunchedChild> launched = platform::launch({*self, no_args, env});
    ASSERT_TRUE(launched.has_value()) << launched.error().debug();
    holder.child.emplace(std::move(*launched));
    holder.drain =
        std::thread([&holder] { holder.output = intake_test::read_all(holder.child->stdout_end); });
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "the ledger holder's start");
    std::string said;
    char buffer[256];
    while (said.find('\n') == std::string::npos) {
      platform::Result<std::size_t> got = holder.child->stderr_end.read(buffer);
      if (!got || *got == 0) break;
      said.append(buffer, *got);
    }
    ASSERT_TRUE(said.starts_with("ready ")) << "the holder said: " << said;
    holder.pid = std::stol(said.substr(6));
  }

  std::vector<std::string> paths(const std::vector<std::string>& names) const {
    std::vector<std::string> all;
    for (const std::string& name : names) all.push_back(scratch_.at(name));
    return sorted(std::move(all));
  }

  intake_test::ScratchDirectory scratch_{"run-ledger"};
};

TEST_F(RunLedger, ALiveRunsEntriesAndLedgerStayAndItsOwnEndRemovesItsLedger) {
  StartedHolder holder;
  ASSERT_NO_FATAL_FAILURE(start_holder(holder));
  const std::vector<std::string> everything =
      joined(joined(kRecorded, kUnrelated), {std::string(kKept)});

  const platform::run_ledger::Sweep sweep = sweep_dead_runs(scratch_.path());
  EXPECT_TRUE(sweep.outcome.has_value()) << sweep.outcome.error().debug();
  EXPECT_EQ(sweep.removed, std::vector<std::string>{});
  Listing listing = list(scratch_.path());
  EXPECT_EQ(listing.names, everything);
  EXPECT_EQ(listing.ledgers.size(), 1u);

  ASSERT_TRUE(holder.child->stdin_end.close().has_value());
  EXPECT_EQ(holder.wait(), 0u) << holder.output;
  listing = list(scratch_.path());
  EXPECT_EQ(listing.names, everything);
  EXPECT_EQ(listing.ledgers, std::vector<std::string>{});
}

TEST_F(RunLedger, AKilledRunsRecordedEntriesGoWithItsLedgerAndNothingElse) {
  StartedHolder holder;
  ASSERT_NO_FATAL_FAILURE(start_holder(holder));
  holder.kill();
  EXPECT_NE(holder.wait(), 0u);

  const platform::run_ledger::Sweep sweep = sweep_dead_runs(scratch_.path());
  EXPECT_TRUE(sweep.outcome.has_value()) << sweep.outcome.error().debug();
  EXPECT_EQ(sorted(sweep.removed), paths(kRecorded));
  const Listing listing = list(scratch_.path());
  EXPECT_EQ(listing.names, joined(kUnrelated, {std::string(kKept)}));
  EXPECT_EQ(listing.ledgers, std::vector<std::string>{});
  EXPECT_EQ(faults_test::entries_of(scratch_.at(kUnrelated[0])),
            std::vector<std::string>{"inside"});
}

// A dead run's ledger, written by hand.
void write_ledger(const std::string& folder, std::string_view name, std::string_view content) {
  ASSERT_TRUE(platform::write_file(platform::join_path(folder, name), content).has_value());
}

#ifndef _WIN32
void make_link(const std::string& target, const std::string& at) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at << ": " << std::strerror(errno);
}
#endif

// What is no plain name of the folder is ignored, and a link goes as itself:
// nothing outside the folder is touched.
TEST_F(RunLedger, NamesOfADeadLedgerThatLeadOutOfItsFolderTouchNothingOutside) {
  const std::string swept = scratch_.at("swept");
  const std::string victim = scratch_.at("victim");
  ASSERT_TRUE(platform::create_directory(swept).has_value());
  scratch_.write("victim", "precious", "keep me\n");
  scratch_.write("swept/sub", "inner", "inside a folder of the folder\n");
  for (const std::string name : {"bad", "forgotten", "plain", "tor"}) {
    ASSERT_TRUE(platform::write_file(platform::join_path(swept, name), name).has_value());
  }
  platform::Result<Ledger> live = Ledger::create(swept);
  ASSERT_TRUE(live.has_value()) << live.error().debug();
  const std::vector<std::string> live_ledger = list(swept).ledgers;
  ASSERT_EQ(live_ledger.size(), 1u);
  struct Line {
    std::string text;
    std::string_view why;
  };
  std::vector<Line> lines = {
      {"+../victim\n", "a parent's entry"},
      {"+" + victim + "\n", "an absolute path"},
      {"+" + platform::join_path(victim, "precious") + "\n", "an absolute path to a file"},
      {"+sub/inner\n", "a path into a folder of the folder"},
      {"+.\n", "the folder itself"},
      {"+..\n", "its parent"},
      {"+\n", "no name"},
      {std::string("+bad\0name\n", 10), "a name with a NUL, which no file has"},
      {"+forgotten\n-forgotten\n", "a name recorded, then forgotten"},
      {"+plain\n", "the one plain name on record, which goes"},
      {"?plain\n", "no mark"},
      {"+" + live_ledger[0] + "\n", "a live run's ledger"},
  };
#ifdef _WIN32
  lines.push_back({"+sub\\inner\n", "a path with the native separator"});
  lines.push_back({"+C:\\\n", "a drive's root"});
#else
  make_link(victim, platform::join_path(swept, "link"));
  lines.push_back({"+link\n", "a link to a folder outside, which goes as a link"});
#endif
  // Last, as a run killed while writing "+torn\n" leaves it: a name cut
  // short, which another entry has.
  lines.push_back({"+tor", "a torn last line"});
  std::string content;
  for (const Line& line : lines) content += line.text;
  ASSERT_NO_FATAL_FAILURE(write_ledger(swept, ".intake-run-0123456789abcdef", content));

  const platform::run_ledger::Sweep sweep = sweep_dead_runs(swept);
  EXPECT_TRUE(sweep.outcome.has_value()) << sweep.outcome.error().debug();
  std::vector<std::string> gone = {platform::join_path(swept, "plain")};
#ifndef _WIN32
  gone.push_back(platform::join_path(swept, "link"));
#endif
  EXPECT_EQ(sorted(sweep.removed), sorted(gone));
  EXPECT_EQ(list(swept).names, (std::vector<std::string>{"bad", "forgotten", "sub", "tor"}));
  EXPECT_EQ(list(swept).ledgers, live_ledger);
  EXPECT_EQ(faults_test::entries_of(platform::join_path(swept, "sub")),
            std::vector<std::string>{"inner"});
  EXPECT_EQ(faults_test::entries_of(victim), std::vector<std::string>{"precious"});
  EXPECT_TRUE(platform::file_type(platform::join_path(victim, "precious")).has_value());
}

// Files named as ledgers that no run of this user's could have left are
// left alone, with what they list. Links, modes and owners are the POSIX
// side's: no link can be made from the Windows side under Wine.
TEST_F(RunLedger, ALedgerThatIsNoPlainFileOfThisUsersIsLeftAlone) {
  const std::string swept = scratch_.at("swept");
  ASSERT_TRUE(platform::create_directory(swept).has_value());
  std::vector<std::string> left;
  const std::string as_folder = ".intake-run-00000000000000aa";
  ASSERT_TRUE(platform::create_directory(platform::join_path(swept, as_folder)).has_value());
  left.push_back(as_folder);
#ifndef _WIN32
  // Each lists a file of the folder, which stays.
  auto listed = [&](const std::string& victim) {
    EXPECT_TRUE(platform::write_file(platform::join_path(swept, victim), victim).has_value());
    left.push_back(victim);
    return "+" + victim + "\n";
  };
  // A link to a ledger-like file outside the folder.
  const std::string outside = scratch_.at("outside-ledger");
  ASSERT_TRUE(platform::write_file(outside, listed("through-link")).has_value());
  const std::string as_link = ".intake-run-00000000000000bb";
  make_link(outside, platform::join_path(swept, as_link));
  left.push_back(as_link);
  // One that others may write: anyone could have put names in it.
  const std::string open_to_all = ".intake-run-00000000000000cc";
  ASSERT_NO_FATAL_FAILURE(write_ledger(swept, open_to_all, listed("written-by-anyone")));
  ASSERT_EQ(::chmod(platform::join_path(swept, open_to_all).c_str(), 0666), 0);
  left.push_back(open_to_all);
  if (::geteuid() == 0) {
    // Root can give one to another user.
    const std::string others = ".intake-run-00000000000000dd";
    ASSERT_NO_FATAL_FAILURE(write_ledger(swept, others, listed("another-users")));
    ASSERT_EQ(::chown(platform::join_path(swept, others).c_str(), 65534, 65534), 0);
    left.push_back(others);
  }
#endif
  const platform::run_ledger::Sweep sweep = sweep_dead_runs(swept);
  EXPECT_TRUE(sweep.outcome.has_value()) << sweep.outcome.error().debug();
  EXPECT_EQ(sweep.removed, std::vector<std::string>{});
  EXPECT_EQ(sorted(faults_test::entries_of(swept)), sorted(left));
}

// A name that is no entry of the folder is refused, for recording and for
// forgetting alike, and a folder that is not there is named.
TEST_F(RunLedger, ALedgerRefusesNamesThatAreNotPlainAndNamesAMissingFolder) {
  const std::string missing = scratch_.at("missing");
  const platform::Result<Ledger> nowhere = Ledger::create(missing);
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_NE(nowhere.error().debug().find(platform::debug_quote(missing)), std::string::npos)
      << nowhere.error().debug();

  platform::Result<Ledger> ledger = Ledger::create(scratch_.path());
  ASSERT_TRUE(ledger.has_value()) << ledger.error().debug();
  std::vector<std::string> refused = {"", ".", "..", "../x", "a/b", "a\nb", std::string("a\0b", 3)};
#ifdef _WIN32
  refused.push_back("a\\b");
  refused.push_back("file:stream");
#endif
  for (const std::string& name : refused) {
    for (auto write : {&Ledger::record, &Ledger::forget}) {
      const platform::Result<void> written = ((*ledger).*write)(name);
      ASSERT_FALSE(written.has_value()) << platform::debug_quote(name);
      EXPECT_EQ(written.error().kind(), platform::ErrorKind::InvalidInput)
          << platform::debug_quote(name) << ": " << written.error().debug();
    }
  }
  EXPECT_TRUE(ledger->record(".tmpPlain1").has_value());
}

TEST_F(RunLedger, TwoSweepsAtOnceRemoveADeadRunsEntriesOnce) {
  constexpr int kRounds = 10;
  constexpr int kEntries = 20;
  for (int round = 0; round < kRounds; ++round) {
    const std::string swept = scratch_.at("round-" + std::to_string(round));
    ASSERT_TRUE(platform::create_directory(swept).has_value());
    std::string content;
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = ".tmpRun" + std::to_string(i);
      scratch_.write("round-" + std::to_string(round) + "/" + name + "/a/b", "alarm", "x");
      content += "+" + name + "\n";
      expected.push_back(platform::join_path(swept, name));
    }
    ASSERT_NO_FATAL_FAILURE(write_ledger(swept, ".intake-run-fedcba9876543210", content));
    std::latch start(2);
    platform::run_ledger::Sweep sweeps[2];
    auto sweep = [&](int which) {
      start.arrive_and_wait();
      sweeps[which] = sweep_dead_runs(swept);
    };
    std::thread first(sweep, 0);
    std::thread second(sweep, 1);
    first.join();
    second.join();
    for (const platform::run_ledger::Sweep& each : sweeps) {
      EXPECT_TRUE(each.outcome.has_value())
          << "round " << round << ": " << each.outcome.error().debug();
    }
    EXPECT_EQ(joined(sweeps[0].removed, sweeps[1].removed), sorted(expected)) << "round " << round;
    EXPECT_EQ(faults_test::entries_of(swept), std::vector<std::string>{}) << "round " << round;
  }
}

// Runs make, use and drop ledgers while another sweeps the same folder
// without a pause: no sweep takes a live run's ledger or removes what it
// recorded, and none fails.
TEST_F(RunLedger, ASweepRacingRunsThatMakeTheirLedgersTakesNothingOfTheirs) {
  constexpr int kRuns = 2000;
  const std::string swept = scratch_.at("swept");
  ASSERT_TRUE(platform::create_directory(swept).has_value());
  std::atomic<bool> done = false;
  std::vector<platform::run_ledger::Sweep> faults;
  int sweeps = 0;
  std::thread sweeper([&] {
    while (!done.load()) {
      platform::run_ledger::Sweep sweep = sweep_dead_runs(swept);
      ++sweeps;
      if (!sweep.outcome || !sweep.removed.empty()) faults.push_back(std::move(sweep));
    }
  });
  int lost_ledgers = 0;
  int lost_entries = 0;
  for (int run = 0; run < kRuns && !::testing::Test::HasFailure(); ++run) {
    platform::Result<Ledger> ledger = Ledger::create(swept);
    ASSERT_TRUE(ledger.has_value()) << ledger.error().debug();
    const std::string home = ".tmpLive" + std::to_string(run);
    ASSERT_TRUE(platform::create_directory(platform::join_path(swept, home)).has_value());
    ASSERT_TRUE(ledger->record(home).has_value());
    const Listing listing = list(swept);
    if (listing.ledgers.size() != 1) ++lost_ledgers;
    if (listing.names != std::vector<std::string>{home}) ++lost_entries;
    ASSERT_TRUE(platform::remove_tree(platform::join_path(swept, home)).has_value());
    ASSERT_TRUE(ledger->forget(home).has_value());
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(lost_ledgers, 0);
  EXPECT_EQ(lost_entries, 0);
  EXPECT_GT(sweeps, 0);
  for (const platform::run_ledger::Sweep& fault : faults) {
    ADD_FAILURE() << "a sweep removed " << fault.removed.size() << " entries; "
                  << (fault.outcome ? std::string("no error") : fault.outcome.error().debug());
  }
  EXPECT_EQ(faults_test::entries_of(swept), std::vector<std::string>{});
}

}  // namespace
