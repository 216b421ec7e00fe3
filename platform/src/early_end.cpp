#include "platform/early_end.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "early_end_backend.hpp"
#include "launch_lock.hpp"
#include "platform/filesystem.hpp"
#include "run_ledger.hpp"

namespace platform {
namespace {

using early_end_backend::LiveTool;

struct TrackedEntry {
  std::string path;
  RemovedBy removal;
};

// This run's ledger in a folder it tracks entries in, while it has any.
struct FolderLedger {
  std::optional<run_ledger::Ledger> ledger;  // none when it could not be made
  std::size_t tracked = 0;
};

struct Registry {
  std::mutex mutex;
  // Signalled whenever an entry is untracked during an early end.
  std::condition_variable untracked;
  // Written under the lock; read without it by a maker between its steps.
  std::atomic<bool> ending = false;
  std::uint64_t last_id = 0;
  std::vector<std::pair<std::uint64_t, LiveTool>> tools;
  std::vector<std::pair<std::uint64_t, TrackedEntry>> trees;
  // By folder: what this run has tracked there, on record for a later run
  // in case this one is killed outright; and the folders in which what dead
  // runs left has been removed, once per run.
  std::map<std::string, FolderLedger> ledgers;
  std::set<std::string> swept;
  // The lines for another interruption, each naming what was still tracked
  // when it was made; never freed, as a signal handler may be reading one.
  std::vector<std::unique_ptr<const std::string>> left_lines;
  std::atomic<early_end_backend::TrackingObserver> observer = nullptr;
};

// Never destroyed: threads of checks still running when the process exits
// may untrack their entries while static objects are being destroyed.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

struct Watches {
  std::mutex mutex;
  int count = 0;
};

Watches& watches() {
  static Watches* const instance = new Watches;
  return *instance;
}

// Held from the start of an interruption's early end until the process has
// ended by it.
struct Interruption {
  std::mutex mutex;
  bool begun = false;
};

// What a signal handler reads, so made before any code runs rather than on
// first use: whether an interruption's early end has begun, and the newest
// of the registry's lines for another interruption.
constinit std::atomic<bool> interruption_under_way = false;
constinit std::atomic<const char*> left_behind_line = nullptr;

Interruption& interruption() {
  static Interruption* const instance = new Interruption;
  return *instance;
}

// A maker that is still writing finishes its step and cleans up well within
// this; one that does not (a file system that hangs) does not hold up the
// end of the run longer.
constexpr std::chrono::seconds kMakersWait{30};

template <class Entry>
void erase_entry(std::vector<std::pair<std::uint64_t, Entry>>& entries, std::uint64_t id) {
  std::erase_if(entries, [id](const auto& entry) { return entry.first == id; });
}

// Under the registry's lock, before an entry is made in `folder`: the
// first time, what dead runs left there goes; then this run's ledger there.
FolderLedger& ledger_of(Registry& live, const std::string& folder) {
  if (live.swept.insert(folder).second) (void)run_ledger::sweep_dead_runs(folder);
  FolderLedger& kept = live.ledgers[folder];
  if (!kept.ledger) {
    // Without one the entry is still tracked; only a kill would leave it.
    if (Result<run_ledger::Ledger> made = run_ledger::Ledger::create(folder)) {
      kept.ledger.emplace(std::move(made).value());
    }
  }
  return kept;
}

// Under the registry's lock, once a tracked entry is gone or handed on: off
// this run's record, and the ledger with the folder's last entry.
void off_the_record(Registry& live, const std::string& path) {
  const auto found = live.ledgers.find(parent_path(path));
  if (found == live.ledgers.end()) return;
  FolderLedger& kept = found->second;
  if (kept.ledger) (void)kept.ledger->forget(last_component(path));
  if (kept.tracked == 0 || --kept.tracked == 0) live.ledgers.erase(found);
}

// Under the registry's lock, during an early end: the line another
// interruption prints, for what is tracked now.
void publish_left_behind(Registry& live) {
  std::string line = "error: interrupted again before the cleanup was done; ";
  if (live.trees.empty()) {
    line += "nothing was left behind";
  } else {
    line += "left behind:";
    for (std::size_t i = 0; i < live.trees.size(); ++i) {
      line += (i == 0 ? " " : ", ") + debug_quote(live.trees[i].second.path);
    }
  }
  line += '\n';
  live.left_lines.push_back(std::make_unique<const std::string>(std::move(line)));
  left_behind_line.store(live.left_lines.back()->c_str());
}

}  // namespace

namespace early_end_backend {

Error run_is_ending() { return Error::custom(ErrorKind::Interrupted, "the run is ending early"); }

bool tools_accepted() {
  std::lock_guard<std::mutex> hold(registry().mutex);
  return !registry().ending;
}

std::uint64_t track_tool(LiveTool tool) {
  Registry& live = registry();
  std::lock_guard<std::mutex> hold(live.mutex);
  live.tools.emplace_back(++live.last_id, tool);
  return live.last_id;
}

void untrack_tool(std::uint64_t id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> hold(registry().mutex);
  erase_entry(registry().tools, id);
}

void end_by_interruption(int signal) {
  std::lock_guard<std::mutex> hold(interruption().mutex);
  interruption().begun = true;
  {
    std::lock_guard<std::mutex> live(registry().mutex);
    publish_left_behind(registry());
  }
  interruption_under_way.store(true);
  end_early();
  finish_interruption(signal);
}

const char* interrupted_again_line() {
  return interruption_under_way.load() ? left_behind_line.load() : nullptr;
}

void set_tracking_observer(TrackingObserver observer) { registry().observer.store(observer); }

}  // namespace early_end_backend

TrackedTree::TrackedTree(TrackedTree&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

TrackedTree& TrackedTree::operator=(TrackedTree&& other) noexcept {
  if (this != &other) {
    untrack();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void TrackedTree::untrack() {
  if (id_ == 0) return;
  Registry& live = registry();
  std::lock_guard<std::mutex> hold(live.mutex);
  const std::uint64_t id = std::exchange(id_, 0);
  const auto found = std::find_if(live.trees.begin(), live.trees.end(),
                                  [id](const auto& tracked) { return tracked.first == id; });
  // Gone already when an early end has removed it.
  if (found == live.trees.end()) return;
  off_the_record(live, found->second.path);
  live.trees.erase(found);
  if (live.ending) {
    publish_left_behind(live);
    live.untracked.notify_all();
  }
}

Result<TrackedTree> make_tracked(const std::string& path, RemovedBy removal,
                                 const std::function<Result<void>()>& make) {
  Registry& live = registry();
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> hold(live.mutex);
    if (live.ending) return std::unexpected(early_end_backend::run_is_ending());
    const std::string folder = parent_path(path);
    FolderLedger& kept = ledger_of(live, folder);
    if (Result<void> made = make(); !made) {
      if (kept.tracked == 0) live.ledgers.erase(folder);
      return std::unexpected(std::move(made).error());
    }
    if (kept.ledger) (void)kept.ledger->record(last_component(path));
    ++kept.tracked;
    id = ++live.last_id;
    live.trees.emplace_back(id, TrackedEntry{path, removal});
  }
  if (const auto observer = live.observer.load()) observer(path);
  return TrackedTree(id);
}

Result<TrackedTree> create_tracked_directory(const std::string& path) {
  return make_tracked(path, RemovedBy::EarlyEnd, [&path] { return create_directory(path); });
}

void end_early() {
  Registry& live = registry();
  std::unique_lock<std::mutex> launches(launch_lock());
  std::unique_lock<std::mutex> hold(live.mutex);
  live.ending = true;
  launches.unlock();
  // Every tool first, so that none is still writing into a directory (or, on
  // Windows, holding a file open in it) when the directories go.
  for (const auto& [id, tool] : live.tools) early_end_backend::end_tool(tool);
  for (const auto& [id, tool] : live.tools) early_end_backend::await_tool(tool);
  live.tools.clear();
  // One that will not go yet (on Windows a file of a home that a maker is
  // copying from is held open) is tried again once the makers are done.
  std::erase_if(live.trees, [&live](const auto& tracked) {
    if (tracked.second.removal != RemovedBy::EarlyEnd || !remove_tree(tracked.second.path)) {
      return false;
    }
    off_the_record(live, tracked.second.path);
    return true;
  });
  publish_left_behind(live);
  // Removing an entry under its maker's hands would race its next step (and
  // on Windows fail on the handles it holds): it removes its own.
  (void)live.untracked.wait_for(hold, kMakersWait, [&live] {
    return std::none_of(live.trees.begin(), live.trees.end(), [](const auto& tracked) {
      return tracked.second.removal == RemovedBy::Maker;
    });
  });
  // What still will not go is left, on record for a later run; the process
  // is ending and has no one to tell.
  for (const auto& [id, tracked] : live.trees) {
    if (remove_tree(tracked.path)) off_the_record(live, tracked.path);
  }
  live.trees.clear();
  publish_left_behind(live);
}

bool ending_early() { return registry().ending.load(); }

Result<void> unless_ending_early() {
  if (ending_early()) return std::unexpected(early_end_backend::run_is_ending());
  return {};
}

EarlyEndWatch::EarlyEndWatch() {
  std::lock_guard<std::mutex> hold(watches().mutex);
  if (watches().count++ == 0) early_end_backend::start_watching();
}

// The lock is held from the start of the interruption's handling until the
// process has ended (POSIX) or until the system's own handler ends it next
// (Windows).
void EarlyEndWatch::wait_out_interruption() const {
  std::lock_guard<std::mutex> hold(interruption().mutex);
  while (interruption().begun) std::this_thread::sleep_for(std::chrono::hours(1));
}

EarlyEndWatch::~EarlyEndWatch() {
  wait_out_interruption();
  std::lock_guard<std::mutex> hold(watches().mutex);
  if (--watches().count > 0) return;
  early_end_backend::stop_watching();
  std::lock_guard<std::mutex> reopen(registry().mutex);
  registry().ending.store(false);
}

}  // namespace platform
