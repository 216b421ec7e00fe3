// Work a check leaves for the moment its outcome is settled. Such an action
// runs on the check's own thread after the check function has ended and
// before the result goes to the report, so what the check used can be dealt
// with by outcome: kept for the user when the check failed, for instance.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

struct SettledCheck {
  std::string_view name;
  bool failed = false;  // any outcome the run counts as failed
};

// An action returns what it must tell the user: one line for standard error,
// written after the run's report, or an empty text. It must not throw.
using CheckEndAction = std::function<std::string(const SettledCheck& check)>;

// Registers the action with the check that runs on the calling thread;
// actions run in the reverse order of their registration. False on a thread
// that runs no check, where nobody would run it.
bool at_check_end(CheckEndAction action);

// The folder whose content the test harness keeps as the run's outputs
// (TEST_UNDECLARED_OUTPUTS_DIR under a Bazel test), when the run has one:
// a place for what a failed check leaves the user.
std::optional<std::string> outputs_folder();

}  // namespace runner
