#include "report_form.hpp"

#include <utility>

namespace runner {
namespace {

class AlsoReportTo final : public ReportForm {
 public:
  AlsoReportTo(std::unique_ptr<ReportForm> form, std::unique_ptr<ReportForm> copy)
      : form_(std::move(form)), copy_(std::move(copy)) {}

  platform::Result<void> run_begins(std::uint64_t selected_total,
                                    std::optional<std::uint64_t> shuffle_seed) override {
    INTAKE_TRY(form_->run_begins(selected_total, shuffle_seed));
    return copy_->run_begins(selected_total, shuffle_seed);
  }
  platform::Result<void> check_handed_to_worker(const CheckDescriptor& check) override {
    INTAKE_TRY(form_->check_handed_to_worker(check));
    return copy_->check_handed_to_worker(check);
  }
  platform::Result<void> check_running_long(const CheckDescriptor& check) override {
    INTAKE_TRY(form_->check_running_long(check));
    return copy_->check_running_long(check);
  }
  platform::Result<void> check_finished(const CompletedCheck& check,
                                        const RunState& state) override {
    INTAKE_TRY(form_->check_finished(check, state));
    return copy_->check_finished(check, state);
  }
  platform::Result<void> run_ends(const RunState& state) override {
    INTAKE_TRY(form_->run_ends(state));
    return copy_->run_ends(state);
  }
  platform::Result<void> listing_begins() override {
    INTAKE_TRY(form_->listing_begins());
    return copy_->listing_begins();
  }
  platform::Result<void> check_listed(const CheckDescriptor& check, std::string_view kind_word,
                                      bool ignored) override {
    INTAKE_TRY(form_->check_listed(check, kind_word, ignored));
    return copy_->check_listed(check, kind_word, ignored);
  }
  platform::Result<void> listing_ends(const ListingCounts& counts) override {
    INTAKE_TRY(form_->listing_ends(counts));
    return copy_->listing_ends(counts);
  }

 private:
  // Both are owned here and called without a null check, so neither may be null.
  std::unique_ptr<ReportForm> form_;
  std::unique_ptr<ReportForm> copy_;
};

}  // namespace

std::unique_ptr<ReportForm> also_report_to(std::unique_ptr<ReportForm> form,
                                           std::unique_ptr<ReportForm> copy) {
  return std::make_unique<AlsoReportTo>(std::move(form), std::move(copy));
}

}  // namespace runner
