#include "runner/bazel_protocol.hpp"

#include <utility>

#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "runner/junit_report.hpp"
#include "runner/options.hpp"
#include "runner/report_form.hpp"
#include "runner/selection.hpp"
#include "option_number.hpp"

namespace runner {

namespace {

std::string shown(std::string_view variable, std::string_view value) {
  return std::string(variable) + " is `" + std::string(value) + "`";
}

platform::Result<std::optional<Shard>, std::string> read_shard(const VariableLookup& lookup) {
  const std::optional<std::string> total = lookup(kTotalShardsVariable);
  const std::optional<std::string> index = lookup(kShardIndexVariable);
  if (!total && !index) return std::optional<Shard>{};
  if (!index) {
    return std::unexpected(shown(kTotalShardsVariable, *total) + ", but " +
                           std::string(kShardIndexVariable) + " is not set.");
  }
  if (!total) {
    return std::unexpected(shown(kShardIndexVariable, *index) + ", but " +
                           std::string(kTotalShardsVariable) + " is not set.");
  }
  const auto total_number = parse_option_number(*total);
  if (!total_number.has_value() || total_number.value() == 0) {
    return std::unexpected(shown(kTotalShardsVariable, *total) + ", should be a positive integer.");
  }
  const auto index_number = parse_option_number(*index);
  if (!index_number.has_value()) {
    return std::unexpected(shown(kShardIndexVariable, *index) +
                           ", should be a non-negative integer.");
  }
  if (index_number.value() >= total_number.value()) {
    return std::unexpected(shown(kShardIndexVariable, *index) + ", should be less than " +
                           shown(kTotalShardsVariable, *total) + ".");
  }
  return std::optional<Shard>{Shard{index_number.value(), total_number.value()}};
}

std::optional<std::string> non_empty(const VariableLookup& lookup, std::string_view variable) {
  std::optional<std::string> value = lookup(variable);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Forwards every report moment to the chosen form, then to the JUnit form
// that writes into the document kept for the file.
class WithJunitDocument final : public ReportForm {
 public:
  WithJunitDocument(std::unique_ptr<ReportForm> form, std::unique_ptr<ReportForm> junit)
      : form_(std::move(form)), junit_(std::move(junit)) {}

  platform::Result<void> run_begins(std::uint64_t selected_total,
                                    std::optional<std::uint64_t> shuffle_seed) override {
    INTAKE_TRY(form_->run_begins(selected_total, shuffle_seed));
    return junit_->run_begins(selected_total, shuffle_seed);
  }
  platform::Result<void> check_handed_to_worker(const CheckDescriptor& check) override {
    INTAKE_TRY(form_->check_handed_to_worker(check));
    return junit_->check_handed_to_worker(check);
  }
  platform::Result<void> check_running_long(const CheckDescriptor& check) override {
    INTAKE_TRY(form_->check_running_long(check));
    return junit_->check_running_long(check);
  }
  platform::Result<void> check_finished(const CompletedCheck& check,
                                        const RunState& state) override {
    INTAKE_TRY(form_->check_finished(check, state));
    return junit_->check_finished(check, state);
  }
  platform::Result<bool> run_ends(const RunState& state) override {
    auto passed = form_->run_ends(state);
    if (!passed) return passed;
    INTAKE_TRY(junit_->run_ends(state));
    return passed;
  }

 private:
  std::unique_ptr<ReportForm> form_;
  std::unique_ptr<ReportForm> junit_;
};

}  // namespace

platform::Result<BazelProtocol, std::string> read_bazel_protocol(const VariableLookup& lookup) {
  BazelProtocol protocol;
  INTAKE_ASSIGN_OR_RETURN(protocol.shard, read_shard(lookup));
  protocol.shard_status_file = non_empty(lookup, kShardStatusFileVariable);
  protocol.xml_output_file = non_empty(lookup, kXmlOutputFileVariable);
  protocol.test_filter = non_empty(lookup, kTestFilterVariable);
  protocol.premature_exit_file = non_empty(lookup, kPrematureExitFileVariable);
  return protocol;
}

std::optional<std::string> take_bazel_protocol(RunOptions& options) {
  auto protocol =
      read_bazel_protocol([](std::string_view variable) { return platform::env_text(variable); });
  if (!protocol) return std::move(protocol).error();
  options.bazel = std::move(protocol).value();
  if (options.name_filters.empty() && options.bazel.test_filter) {
    options.name_filters.push_back(*options.bazel.test_filter);
  }
  return std::nullopt;
}

std::uint64_t keep_shard(Shard shard, std::vector<SelectedEntry>& entries) {
  std::vector<SelectedEntry> kept;
  kept.reserve(entries.size() / shard.total + 1);
  for (std::size_t position = 0; position < entries.size(); ++position) {
    if (position % shard.total == shard.index) kept.push_back(entries[position]);
  }
  const std::uint64_t dropped = entries.size() - kept.size();
  entries = std::move(kept);
  return dropped;
}

ProtocolFiles::ProtocolFiles(const RunOptions& options) : options_(options) {}

std::unique_ptr<ReportForm> ProtocolFiles::observe(std::unique_ptr<ReportForm> form) {
  if (!options_.bazel.xml_output_file) return form;
  auto junit = make_junit_report(options_, [this](std::string_view text) -> platform::Result<void> {
    junit_document_ += text;
    return {};
  });
  return std::make_unique<WithJunitDocument>(std::move(form), std::move(junit));
}

platform::Result<void, ProtocolFileFailure> ProtocolFiles::begin() const {
  // An empty write creates the file or gives an existing one a new time.
  if (options_.bazel.shard_status_file) {
    if (auto made = platform::write_file(*options_.bazel.shard_status_file, ""); !made) {
      return std::unexpected(
          ProtocolFileFailure{"creating the shard status file failed", std::move(made).error()});
    }
  }
  if (options_.bazel.premature_exit_file) {
    if (auto made = platform::write_file(*options_.bazel.premature_exit_file, ""); !made) {
      return std::unexpected(
          ProtocolFileFailure{"creating the premature exit file failed", std::move(made).error()});
    }
  }
  return {};
}

platform::Result<void, ProtocolFileFailure> ProtocolFiles::end() const {
  if (options_.bazel.xml_output_file) {
    if (auto written = platform::write_file_whole(*options_.bazel.xml_output_file, junit_document_);
        !written) {
      return std::unexpected(
          ProtocolFileFailure{"writing the JUnit file failed", std::move(written).error()});
    }
  }
  if (options_.bazel.premature_exit_file) {
    if (auto removed = platform::remove_tree(*options_.bazel.premature_exit_file); !removed) {
      return std::unexpected(ProtocolFileFailure{"removing the premature exit file failed",
                                                 std::move(removed).error()});
    }
  }
  return {};
}

}  // namespace runner
