#include "run_state.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace runner {

void keep_notices(RunState& state, CompletedCheck& check) {
  for (CheckEndNotice& notice : check.notices) {
    state.notices_fail_run = state.notices_fail_run || notice.fails_run;
    if (!notice.line.empty()) state.notice_lines.push_back(std::move(notice.line));
    if (notice.tally.empty()) continue;
    auto tally = std::ranges::find(state.tallies, notice.tally,
                                   &std::pair<std::string, std::uint64_t>::first);
    if (tally == state.tallies.end()) {
      state.tallies.emplace_back(std::move(notice.tally), 1);
    } else {
      ++tally->second;
    }
  }
  check.notices.clear();
}

std::string notices_text(const RunState& state) {
  std::string text;
  for (const std::string& line : state.notice_lines) text += line + "\n";
  for (const auto& [tally, count] : state.tallies) {
    std::string line = tally;
    const auto put = [&line](std::string_view field, const std::string& value) {
      for (std::size_t at = line.find(field); at != std::string::npos;
           at = line.find(field, at + value.size())) {
        line.replace(at, field.size(), value);
      }
    };
    put("{n}", std::to_string(count));
    put("{s}", count == 1 ? "" : "s");
    text += line + "\n";
  }
  return text;
}

void record_result(RunState& state, CompletedCheck&& check) {
  keep_notices(state, check);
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
