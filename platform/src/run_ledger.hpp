// What a run made in a shared folder (the temporary folder, the keep folder),
// written down as it makes it, so that a later run can remove what a run
// killed outright left behind: names alone cannot tell a run's homes from
// another program's folders of the same form. Each run holds its ledger
// locked while it lives, and the system drops the lock with the process; a
// ledger whose lock nobody holds is a dead run's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/directory.hpp"
#include "platform/error.hpp"
#include "run_ledger_backend.hpp"

namespace platform::run_ledger {

// This run's ledger in one folder: a file of its own there
// (".intake-run-<16 hex>"), created exclusively relative to the folder's
// handle, never through a link, inherited by no child process, and held
// locked for as long as the Ledger lives. A run killed outright loses the
// lock with its process. Calls on one Ledger do not overlap (its owner
// holds a lock of its own around them).
class Ledger {
 public:
  // Creates this run's ledger in `folder`, already locked when any other run
  // can see it (no window in which a sweeper could take a live run's ledger
  // for a dead one's). Errors name the folder.
  static Result<Ledger> create(const std::string& folder);

  // Writes down an entry of the folder that this run has just made (a plain
  // name: no separator, not "." or ".."), straight to the file (no buffering
  // in the process) so that it is on record if the run is killed right
  // after. Any other name is an InvalidInput error.
  Result<void> record(std::string_view name);
  // Writes down that the entry is gone or is no longer this run's (removed,
  // or moved into its place for the user): a sweeper must leave that name
  // alone.
  Result<void> forget(std::string_view name);

  Ledger(Ledger&& other) noexcept = default;
  Ledger& operator=(Ledger&& other) noexcept;
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;
  // Closes and removes the ledger file, only while it is still this run's
  // file (by identity), and drops the lock.
  ~Ledger();

 private:
  Ledger(Directory folder, std::string name, backend::HeldFile file)
      : folder_(std::move(folder)), name_(std::move(name)), file_(std::move(file)) {}
  Result<void> write_down(char mark, std::string_view name);

  Directory folder_;
  std::string name_;
  backend::HeldFile file_;
  // The bytes of whole lines on record: each line is written at this offset,
  // so a line a failed write left torn is written over by the next.
  std::uint64_t size_ = 0;
};

// What a sweep removed: the paths of the recorded entries (the ledgers
// themselves not among them), and the first error it met.
struct Sweep {
  std::vector<std::string> removed;
  Result<void> outcome;
};

// Removes what the ledgers of dead runs in `folder` hold on record (names
// recorded and not forgotten: the entry at that name, a file, link (the link
// itself, never its target) or whole tree, through remove_tree), then those
// ledgers. A ledger whose lock is held (a live run, this one included, or
// another sweep) is left, with everything it lists; so is one that is not a
// regular file, a link, one another user owns or others may write (POSIX),
// and one whose entries could not all be removed (a later sweep tries
// again). Names that are not plain names are ignored, and so are names of
// ledgers and a last line that a killed run left unfinished. The folder is
// listed once. Best effort: goes on past an error and answers the first.
Sweep sweep_dead_runs(const std::string& folder);

}  // namespace platform::run_ledger
