#include "platform/early_end.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "early_end_backend.hpp"
#include "launch_lock.hpp"
#include "platform/filesystem.hpp"

namespace platform {
namespace {

using early_end_backend::LiveTool;

struct Registry {
  std::mutex mutex;
  bool ending = false;
  std::uint64_t last_id = 0;
  std::vector<std::pair<std::uint64_t, LiveTool>> tools;
  std::vector<std::pair<std::uint64_t, std::string>> trees;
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

Interruption& interruption() {
  static Interruption* const instance = new Interruption;
  return *instance;
}

template <class Entry>
void erase_entry(std::vector<std::pair<std::uint64_t, Entry>>& entries, std::uint64_t id) {
  std::erase_if(entries, [id](const auto& entry) { return entry.first == id; });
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
  end_early();
  finish_interruption(signal);
}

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
  std::lock_guard<std::mutex> hold(registry().mutex);
  erase_entry(registry().trees, std::exchange(id_, 0));
}

// Made under the registry's lock, so that an early end either removes the
// directory or refuses to let it be made.
Result<TrackedTree> create_tracked_directory(const std::string& path) {
  Registry& live = registry();
  std::lock_guard<std::mutex> hold(live.mutex);
  if (live.ending) return std::unexpected(early_end_backend::run_is_ending());
  INTAKE_TRY(create_directory(path));
  live.trees.emplace_back(++live.last_id, path);
  return TrackedTree(live.last_id);
}

void end_early() {
  Registry& live = registry();
  std::unique_lock<std::mutex> launches(launch_lock());
  std::lock_guard<std::mutex> hold(live.mutex);
  live.ending = true;
  launches.unlock();
  // Every tool first, so that none is still writing into a directory (or, on
  // Windows, holding a file open in it) when the directories go.
  for (const auto& [id, tool] : live.tools) early_end_backend::end_tool(tool);
  for (const auto& [id, tool] : live.tools) early_end_backend::await_tool(tool);
  live.tools.clear();
  // A directory that will not go (a file held open elsewhere) is left; the
  // process is ending and has no one to tell.
  for (const auto& [id, path] : live.trees) (void)remove_tree(path);
  live.trees.clear();
}

bool ending_early() {
  std::lock_guard<std::mutex> hold(registry().mutex);
  return registry().ending;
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
  registry().ending = false;
}

}  // namespace platform
