#include "runner/check_end.hpp"

#include <ranges>
#include <utility>

#include "check_end_actions.hpp"

namespace runner {
namespace {

// A plain pointer: thread-local objects with destructors are unsafe with
// mingw-w64's emulated thread-local storage. The scope owns the actions.
thread_local CheckEndActions* installed = nullptr;

}  // namespace

CheckEndActions::CheckEndActions() : previous_(installed) { installed = this; }

CheckEndActions::~CheckEndActions() {
  if (installed == this) installed = previous_;
}

std::vector<std::string> CheckEndActions::run(const SettledCheck& check) {
  if (installed == this) installed = previous_;
  std::vector<std::string> lines;
  for (CheckEndAction& action : std::views::reverse(actions_)) {
    std::string line = action(check);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  actions_.clear();
  return lines;
}

bool at_check_end(CheckEndAction action) {
  if (installed == nullptr) return false;
  installed->actions_.push_back(std::move(action));
  return true;
}

}  // namespace runner
