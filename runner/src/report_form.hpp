// The five report moments through which the run engine drives a report form.
// Every call comes from the runner's own thread; a failed write is returned
// and ends the run as an output failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/error.hpp"
#include "run_state.hpp"

namespace runner {

// Where a form's text goes: standard output in a run, a buffer in tests.
// Each call is one write.
using ReportWriter = std::function<platform::Result<void>(std::string_view)>;

class ReportForm {
 public:
  virtual ~ReportForm() = default;

  virtual platform::Result<void> run_begins(std::uint64_t selected_total,
                                            std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual platform::Result<void> check_handed_to_worker(const CheckDescriptor& check) = 0;
  virtual platform::Result<void> check_running_long(const CheckDescriptor& check) = 0;
  // `state` is the run state before this check is counted.
  virtual platform::Result<void> check_finished(const CompletedCheck& check,
                                                const RunState& state) = 0;
  // Answers whether the run passed (no failed check).
  virtual platform::Result<bool> run_ends(const RunState& state) = 0;
};

// A form that drives `form` and then `copy` through every moment, as when a
// second form is also written to a file. The first failed write stops it;
// the answer of run_ends is `form`'s.
std::unique_ptr<ReportForm> also_report_to(std::unique_ptr<ReportForm> form,
                                           std::unique_ptr<ReportForm> copy);

}  // namespace runner
