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

std::vector<CheckEndNotice> CheckEndActions::run(const SettledCheck& check) {
  ActionsSlot::uninstall(this, previous_);
  std::vector<CheckEndNotice> notices;
  for (CheckEndAction& action : std::views::reverse(actions_)) {
    CheckEndNotice notice = action(check);
    if (!notice.line.empty() || !notice.tally.empty()) notices.push_back(std::move(notice));
  }
  actions_.clear();
  return notices;
}

bool at_check_end(CheckEndAction action) {
  CheckEndActions* installed = ActionsSlot::get();
  if (installed == nullptr) return false;
  installed->actions_.push_back(std::move(action));
  return true;
}

}  // namespace runner
