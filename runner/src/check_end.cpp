/*
 * Keeps the current list of check-end actions per thread. Constructing a CheckEndActions installs
 * it and remembers the one before, at_check_end appends to whichever is installed, and run or the
 * destructor uninstalls it.
 */
#include "runner/check_end.hpp"

#include <ranges>
#include <utility>

#include "check_end_actions.hpp"
#include "platform/thread_slot.hpp"

namespace runner {
namespace {

using ActionsSlot = platform::ThreadSlot<CheckEndActions>;

}  // namespace

CheckEndActions::CheckEndActions() : previous_(ActionsSlot::install(this)) {}

CheckEndActions::~CheckEndActions() { ActionsSlot::uninstall(this, previous_); }

std::vector<std::string> CheckEndActions::run(const SettledCheck& check) {
  // Uninstalled before the loop, so an action that calls at_check_end cannot grow actions_ while
  // it is being iterated.
  ActionsSlot::uninstall(this, previous_);
  std::vector<std::string> lines;
  for (CheckEndAction& action : std::views::reverse(actions_)) {
    std::string line = action(check);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  actions_.clear();
  return lines;
}

bool at_check_end(CheckEndAction action) {
  CheckEndActions* installed = ActionsSlot::get();
  if (installed == nullptr) return false;
  installed->actions_.push_back(std::move(action));
  return true;
}

}  // namespace runner
