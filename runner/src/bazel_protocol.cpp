#include "bazel_protocol.hpp"

#include <utility>

#include "option_number.hpp"
#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "platform/utf8.hpp"
#include "runner/check_end.hpp"

namespace runner {

namespace {

// The value as a refusal shows it: bytes that are not text as U+FFFD.
std::string shown(std::string_view variable, std::string_view value) {
  return std::string(variable) + " is `" + platform::decode_lossy(std::string(value)) + "`";
}

// Sharding needs both variables or neither. The checks run from presence to number to range, so
// each refusal names the first thing wrong and the later steps can rely on both values being
// there.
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
  // A total of zero is refused here because no index could be below it.
  if (!total_number.has_value() || total_number.value() == 0) {
    return std::unexpected(shown(kTotalShardsVariable, total) + ", should be a positive integer.");
  }
  const auto index_number = parse_option_number(index);
  if (!index_number.has_value()) {
    return std::unexpected(shown(kShardIndexVariable, index) +
                           ", should be a non-negative integer.");
  }
  // Indexes count from 0: with a total of 4, 0 to 3 are accepted and 4 is refused.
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
  // Set but empty counts as unset here, and is settled before the text test, so it is never
  // refused.
  if (!value || value->value.empty()) return std::optional<std::string>{};
  if (!value->is_text && !bytes_allowed) {
    return std::unexpected(shown(variable, value->value) + ", should be valid Unicode text.");
  }
  return std::optional<std::string>{std::move(value->value)};
}

// A file's path: on POSIX any bytes name a file.
platform::Result<std::optional<std::string>, std::string> file_path(const VariableLookup& lookup,
                                                                    std::string_view variable) {
  // Where paths are not plain bytes, a value that is not valid text is refused like a bad filter.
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

platform::Result<BazelProtocol, std::string> bazel_protocol_from_environment() {
  return read_bazel_protocol(
      [](std::string_view variable) { return platform::env_value(variable); });
}

// Declared with the work of a check's end, for what a failed check keeps.
std::optional<std::string> outputs_folder() {
  std::optional<std::string> folder = platform::env_text(kUndeclaredOutputsVariable);
  if (!folder || folder->empty()) return std::nullopt;
  return folder;
}

}  // namespace runner
