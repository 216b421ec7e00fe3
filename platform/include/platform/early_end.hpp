// A run that ends before its time (its report cannot be written, or it is
// interrupted) first ends the tools it started, with whatever they started,
// and removes the directories it made for them, so that nothing of it stays
// running or on disk.
//
// What is live is kept in one registry for the whole process: an
// interruption ends the process, whichever thread started a tool or made a
// directory. It holds the tools launched and not yet dropped (a process group
// each on POSIX, a job object each on Windows) and the entries made through
// make_tracked (homes, the folders failure artefacts are written and removed
// in, temporary files) and not yet untracked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.hpp"

namespace platform {

// Who removes a tracked entry at an early end.
enum class RemovedBy {
  // The early end itself, once the tools are ended: a home, which nobody
  // else writes once its tool is gone.
  EarlyEnd,
  // Its maker, which may be writing into it or removing it when the early
  // end begins: it stops at its next step (unless_ending_early), removes
  // what it made and untracks it. The early end waits for that, for a while,
  // then removes what is still tracked itself.
  Maker,
};

// A file or directory tree that its owner removes; until it is untracked, an
// early end removes it too. Dropping it only untracks: it never removes
// anything.
class TrackedTree {
 public:
  TrackedTree(TrackedTree&& other) noexcept;
  TrackedTree& operator=(TrackedTree&& other) noexcept;
  TrackedTree(const TrackedTree&) = delete;
  TrackedTree& operator=(const TrackedTree&) = delete;
  ~TrackedTree() { untrack(); }

  void untrack();

 private:
  friend Result<TrackedTree> make_tracked(const std::string& path, RemovedBy removal,
                                          const std::function<Result<void>()>& make);
  explicit TrackedTree(std::uint64_t id) : id_(id) {}

  std::uint64_t id_ = 0;  // 0: not tracked
};

// Makes a new entry at `path` with `make` (a directory made, a file written,
// a folder moved there) and tracks it from the moment it exists: `make` runs
// under the registry's lock, so that an early end either removes the entry
// or refuses to let it be made (kind Interrupted, `make` not called). An
// error of `make` is returned as it is, and nothing is tracked.
Result<TrackedTree> make_tracked(const std::string& path, RemovedBy removal,
                                 const std::function<Result<void>()>& make);

// Creates the directory as create_directory does and tracks it for removal
// by the early end.
Result<TrackedTree> create_tracked_directory(const std::string& path);

// Ends every tracked tool and what it started, as far as its process group
// or job holds them, waits for them to end, removes every entry tracked for
// removal by the early end, then waits for the makers of the others to
// remove theirs (removing what is still there after a while). From then on,
// until the last EarlyEndWatch is gone, a launch and make_tracked are
// refused with kind Interrupted.
void end_early();

// From the start of an early end until the last EarlyEndWatch is gone.
bool ending_early();

// An Interrupted error from the start of an early end on: the check a maker
// makes before each step of its work on a tracked entry.
Result<void> unless_ending_early();

// While one lives, an interruption makes an early end and then ends the
// process as the interruption itself would have: SIGINT, SIGTERM and SIGHUP
// on POSIX (re-raised with their default action; one that was ignored when
// the first watch began stays ignored), Ctrl+C, Ctrl+Break and a closed
// console on Windows. Another interruption while that early end is under way
// ends the process at once, as it would have, after one line on standard
// error naming what is still tracked and so left behind. Watches may overlap; the last one to go
// stops the watching and lets launches and tracked directories be made again. One that goes while
// an interruption is being handled never returns: the process is ending by the interruption.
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
