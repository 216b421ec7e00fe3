#include "bazel_protocol.hpp"

#include <utility>

#include "junit_report.hpp"
#include "option_number.hpp"
#include "options.hpp"
#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "platform/utf8.hpp"
#include "report_form.hpp"

namespace runner {

namespace {

// The value as a refusal shows it: bytes that are not text as U+FFFD.
std::string shown(std::string_view variable, std::string_view value) {
  return std::string(variable) + " is `" + platform::decode_lossy(std::string(value)) + "`";
}

platform::Result<std::optional<Shard>, std::string> read_shard(const VariableLookup& lookup) {
  const std::optional<platform::EnvValue> total_value = lookup(kTotalShardsVariable);
  const std::optional<platform::EnvValue> index_value = lookup(kShardIndexVariable);
  if (!total_value && !index_value) return std::optional<Shard>{};
  // A value that is not text is not a number either: it is refused as one.
  const std::string total = total_value ? total_value->value : std::string();
  const std::string index = index_value ? index_value->value : std::string();
  if (!index_value) {
    return std::unexpected(shown(kTotalShardsVariable, total) + ", but " +
                           std::string(kShardIndexVariable) + " is not set.");
  }
  if (!total_value) {
    return std::unexpected(shown(kShardIndexVariable, index) + ", but " +
                           std::string(kTotalShardsVariable) + " is not set.");
  }
  const auto total_number = parse_option_number(total);
  if (!total_number.has_value() || total_number.value() == 0) {
    return std::unexpected(shown(kTotalShardsVariable, total) + ", should be a positive integer.");
  }
  const auto index_number = parse_option_number(index);
  if (!index_number.has_value()) {
    return std::unexpected(shown(kShardIndexVariable, index) +
                           ", should be a non-negative integer.");
  }
  if (index_number.value() >= total_number.value()) {
    return std::unexpected(shown(kShardIndexVariable, index) + ", should be less than " +
                           shown(kTotalShardsVariable, total) + ".");
  }
  return std::optional<Shard>{Shard{index_number.value(), total_number.value()}};
}

// A set, non-empty value; one that is not valid text is taken only where
// `bytes_allowed` says so, and refused otherwise.
platform::Result<std::optional<std::string>, std::string> non_empty(const VariableLookup& lookup,
                                                                    std::string_view variable,
                                                                    bool bytes_allowed) {
  std::optional<platform::EnvValue> value = lookup(variable);
  if (!value || value->value.empty()) return std::optional<std::string>{};
  if (!value->is_text && !bytes_allowed) {
    return std::unexpected(shown(variable, value->value) + ", should be valid Unicode text.");
  }
  return std::optional<std::string>{std::move(value->value)};
}

// A file's path: on POSIX any bytes name a file.
platform::Result<std::optional<std::string>, std::string> file_path(const VariableLookup& lookup,
                                                                    std::string_view variable) {
  return non_empty(lookup, variable, platform::kPathsAreBytes);
}

}  // namespace

platform::Result<BazelProtocol, std::string> read_bazel_protocol(const VariableLookup& lookup) {
  BazelProtocol protocol;
  INTAKE_ASSIGN_OR_RETURN(protocol.shard, read_shard(lookup));
  INTAKE_ASSIGN_OR_RETURN(protocol.shard_status_file, file_path(lookup, kShardStatusFileVariable));
  INTAKE_ASSIGN_OR_RETURN(protocol.xml_output_file, file_path(lookup, kXmlOutputFileVariable));
  // Check names are text: a filter that is not could select nothing, and the
  // run would pass without running a check.
  INTAKE_ASSIGN_OR_RETURN(protocol.test_filter, non_empty(lookup, kTestFilterVariable, false));
  INTAKE_ASSIGN_OR_RETURN(protocol.premature_exit_file,
                          file_path(lookup, kPrematureExitFileVariable));
  return protocol;
}

platform::Result<void, std::string> take_bazel_protocol(RunOptions& options) {
  auto protocol =
      read_bazel_protocol([](std::string_view variable) { return platform::env_value(variable); });
  if (!protocol) return std::unexpected(std::move(protocol).error());
  options.bazel = std::move(protocol).value();
  if (options.name_filters.empty() && options.bazel.test_filter) {
    options.name_filters.push_back(*options.bazel.test_filter);
  }
  return {};
}

ProtocolFiles::ProtocolFiles(const RunOptions& options) : options_(options) {}

std::unique_ptr<ReportForm> ProtocolFiles::observe(std::unique_ptr<ReportForm> form) {
  if (!options_.bazel.xml_output_file) return form;
  auto junit = make_junit_report(form_settings(options_, false),
                                 [this](std::string_view text) -> platform::Result<void> {
                                   junit_document_ += text;
                                   return {};
                                 });
  return also_report_to(std::move(form), std::move(junit));
}

platform::Result<void, OutputFailure> ProtocolFiles::begin() {
  if (options_.bazel.shard_status_file) {
    if (auto touched = platform::touch_file(*options_.bazel.shard_status_file); !touched) {
      return std::unexpected(
          OutputFailure{"creating the shard status file failed", std::move(touched).error()});
    }
  }
  // What already stands at the name (an earlier run's file, a link) stays as
  // it is and is not removed at the end: only this run's own file is.
  if (options_.bazel.premature_exit_file) {
    auto made = platform::create_new_file(*options_.bazel.premature_exit_file);
    if (!made) {
      return std::unexpected(
          OutputFailure{"creating the premature exit file failed", std::move(made).error()});
    }
    premature_exit_file_made_ = made.value();
  }
  return {};
}

platform::Result<void, OutputFailure> ProtocolFiles::end() const {
  if (options_.bazel.xml_output_file) {
    if (auto written = platform::write_file_whole(*options_.bazel.xml_output_file, junit_document_);
        !written) {
      return std::unexpected(
          OutputFailure{"writing the JUnit file failed", std::move(written).error()});
    }
  }
  if (premature_exit_file_made_) {
    if (auto removed = platform::remove_tree(*options_.bazel.premature_exit_file); !removed) {
      return std::unexpected(
          OutputFailure{"removing the premature exit file failed", std::move(removed).error()});
    }
  }
  return {};
}

}  // namespace runner
