#include "run_state.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace runner {

void record_result(RunState& state, CompletedCheck&& check) {
  std::ranges::move(check.notices, std::back_inserter(state.notices));
  ListedCheck listed{check.descriptor, std::move(check.captured_output)};
  switch (check.outcome) {
    case CheckOutcome::Passed:
      ++state.passed;
      state.passed_list.push_back(std::move(listed));
      break;
    case CheckOutcome::Failed:
      ++state.failed;
      state.failed_list.push_back(std::move(listed));
      break;
    case CheckOutcome::FailedWithNote:
      ++state.failed;
      listed.output += "note: " + check.note.value_or(std::string());
      state.failed_list.push_back(std::move(listed));
      break;
    case CheckOutcome::Ignored:
      ++state.ignored;
      break;
    case CheckOutcome::TimeLimitExceeded:
      ++state.failed;
      state.time_limit_list.push_back(std::move(listed));
      break;
  }
}

}  // namespace runner
