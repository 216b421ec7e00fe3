// Report forms for runs whose report does not matter: RunOnlyForm lists
// nothing, for forms that only watch a run, and SilentForm writes nothing
// and can keep the run state of the end of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/src/report_form.hpp"

namespace intake_test {

class RunOnlyForm : public runner::ReportForm {
 public:
  platform::Result<void> listing_begins() override { return {}; }
  platform::Result<void> check_listed(const runner::CheckDescriptor&, std::string_view,
                                      bool) override {
    return {};
  }
  platform::Result<void> listing_ends(const runner::ListingCounts&) override { return {}; }
};

class SilentForm final : public RunOnlyForm {
 public:
  SilentForm() = default;
  explicit SilentForm(runner::RunState& final_state) : final_state_(&final_state) {}

  platform::Result<void> run_begins(std::uint64_t, std::optional<std::uint64_t>) override {
    return {};
  }
  platform::Result<void> check_handed_to_worker(const runner::CheckDescriptor&) override {
    return {};
  }
  platform::Result<void> check_running_long(const runner::CheckDescriptor&) override { return {}; }
  platform::Result<void> check_finished(const runner::CompletedCheck&,
                                        const runner::RunState&) override {
    return {};
  }
  platform::Result<void> run_ends(const runner::RunState& state) override {
    if (final_state_) *final_state_ = state;
    return {};
  }

 private:
  runner::RunState* final_state_ = nullptr;
};

}  // namespace intake_test
