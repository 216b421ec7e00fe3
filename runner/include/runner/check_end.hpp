// Work a check leaves for the moment its outcome is settled. Such an action
// runs on the check's own thread after the check function has ended and
// before the result goes to the report, so what the check used can be dealt
// with by outcome: kept for the user when the check failed, for instance.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace runner {

struct SettledCheck {
  std::string_view name;
  bool failed = false;  // any outcome the run counts as failed
};

// What an action tells the user on standard error, after the run's report:
// a line of its own, and a tally, one line for all the checks whose actions
// gave the same one, written once with their count for "{n}" and "s" for
// "{s}" unless the count is 1. Either may be empty. A notice that fails the
// run (of something left that the user must see to) makes the run end with
// the failure status even when every check passed; the report is unchanged.
struct CheckEndNotice {
  // From a line alone, as an action that only ever tells a line returns it.
  CheckEndNotice(std::string line = {}, std::string tally = {}, bool fails_run = false)
      : line(std::move(line)), tally(std::move(tally)), fails_run(fails_run) {}

  std::string line;
  std::string tally;
  bool fails_run;
};

// An action must not throw.
using CheckEndAction = std::function<CheckEndNotice(const SettledCheck& check)>;

// Registers the action with the check that runs on the calling thread;
// actions run in the reverse order of their registration. False on a thread
// that runs no check, where nobody would run it.
bool at_check_end(CheckEndAction action);

// The folder whose content the test harness keeps as the run's outputs
// (TEST_UNDECLARED_OUTPUTS_DIR under a Bazel test), when the run has one:
// a place for what a failed check leaves the user.
std::optional<std::string> outputs_folder();

}  // namespace runner
