// A run that ends before its time (its report cannot be written, or it is
// interrupted) first ends the tools it started, with whatever they started,
// and removes the directories it made for them, so that nothing of it stays
// running or on disk.
//
// What is live is kept in one registry for the whole process: an
// interruption ends the process, whichever thread started a tool or made a
// directory. It holds the tools launched and not yet dropped (a process group
// each on POSIX, a job object each on Windows) and the directories made by
// create_tracked_directory and not yet untracked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.hpp"

namespace platform {

// A directory that its owner removes; until it is untracked, an early end
// removes it too. Dropping it only untracks: it never removes anything.
class TrackedTree {
 public:
  TrackedTree(TrackedTree&& other) noexcept;
  TrackedTree& operator=(TrackedTree&& other) noexcept;
  TrackedTree(const TrackedTree&) = delete;
  TrackedTree& operator=(const TrackedTree&) = delete;
  ~TrackedTree() { untrack(); }

  void untrack();

 private:
  friend Result<TrackedTree> create_tracked_directory(const std::string& path);
  explicit TrackedTree(std::uint64_t id) : id_(id) {}

  std::uint64_t id_ = 0;  // 0: not tracked
};

// Creates the directory as create_directory does and tracks it. Refused with
// kind Interrupted while an early end is under way.
Result<TrackedTree> create_tracked_directory(const std::string& path);

// Ends every tracked tool and what it started, as far as its process group
// or job holds them, waits for them to end, then removes every tracked
// directory. From then on, until the last EarlyEndWatch is gone, a
// launch and create_tracked_directory are refused with kind Interrupted.
void end_early();

// From the start of an early end until the last EarlyEndWatch is gone.
bool ending_early();

// While one lives, an interruption makes an early end and then ends the
// process as the interruption itself would have: SIGINT, SIGTERM and SIGHUP
// on POSIX (re-raised with their default action; one that was ignored when
// the first watch began stays ignored), Ctrl+C, Ctrl+Break and a closed
// console on Windows. Watches may overlap; the last one to go stops the
// watching and lets launches and tracked directories be made again. One that
// goes while an interruption is being handled never returns: the process is
// ending by the interruption.
class EarlyEndWatch {
 public:
  EarlyEndWatch();
  ~EarlyEndWatch();

  // Returns at once, unless an interruption is being handled: then never,
  // as the process is ending by it. For the point after which the run would
  // otherwise finish its report and end with a status of its own.
  void wait_out_interruption() const;

  EarlyEndWatch(const EarlyEndWatch&) = delete;
  EarlyEndWatch& operator=(const EarlyEndWatch&) = delete;
};

}  // namespace platform
