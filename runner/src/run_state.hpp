// Outcomes, finished-check records and the run's counters, as the run engine
// hands them to the report forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/check.hpp"
#include "runner/check_end.hpp"

namespace runner {

enum class CheckOutcome { Passed, Failed, FailedWithNote, Ignored, TimeLimitExceeded };

inline constexpr std::string_view kPanickedAfterSuccess = "panicked after reporting success";

struct CompletedCheck {
  const CheckDescriptor* descriptor = nullptr;
  CheckOutcome outcome = CheckOutcome::Passed;
  std::optional<std::string> note;                  // set for FailedWithNote
  std::optional<std::chrono::nanoseconds> elapsed;  // only when per-check timing is on
  std::string captured_output;                      // bytes
  std::vector<CheckEndNotice> notices;              // for standard error after the report
};

struct ListedCheck {
  const CheckDescriptor* descriptor = nullptr;
  std::string output;  // captured output; for a note, followed by "note: " and the note
};

struct RunState {
  std::uint64_t selected_total = 0;
  std::uint64_t filtered_out = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;  // time-limit failures included
  std::uint64_t ignored = 0;
  std::uint64_t measured = 0;
  std::vector<ListedCheck> passed_list;
  std::vector<ListedCheck> failed_list;
  std::vector<ListedCheck> time_limit_list;
  std::chrono::nanoseconds run_elapsed{0};
  // The checks' notices, written after the report: their lines, then each
  // tally with its count, in the order they first came.
  std::vector<std::string> notice_lines;
  std::vector<std::pair<std::string, std::uint64_t>> tallies;
  bool notices_fail_run = false;  // a notice told of something left for the user
};

// Counts a finished check and lists it under its outcome; its captured
// output and notices move into the state.
void record_result(RunState& state, CompletedCheck&& check);

// Moves the check's notices into the state, without counting the check.
void keep_notices(RunState& state, CompletedCheck& check);

// The notices to write after the report, one line each, with line feeds.
std::string notices_text(const RunState& state);

// The run's verdict: no selected check failed.
inline bool run_passed(const RunState& state) { return state.failed == 0; }

}  // namespace runner
