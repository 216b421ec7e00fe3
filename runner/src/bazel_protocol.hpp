// The protocol a Bazel test run speaks with its test binary through
// environment variables: the shard this run keeps, the shard status file,
// the JUnit document to a file, the test filter, the premature-exit file and
// the folder of undeclared outputs. Without these variables nothing of it
// applies. This reads the variables; protocol_files writes the files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "platform/error.hpp"

namespace runner {

inline constexpr std::string_view kTotalShardsVariable = "TEST_TOTAL_SHARDS";
inline constexpr std::string_view kShardIndexVariable = "TEST_SHARD_INDEX";
inline constexpr std::string_view kShardStatusFileVariable = "TEST_SHARD_STATUS_FILE";
inline constexpr std::string_view kXmlOutputFileVariable = "XML_OUTPUT_FILE";
inline constexpr std::string_view kTestFilterVariable = "TESTBRIDGE_TEST_ONLY";
inline constexpr std::string_view kPrematureExitFileVariable = "TEST_PREMATURE_EXIT_FILE";
inline constexpr std::string_view kUndeclaredOutputsVariable = "TEST_UNDECLARED_OUTPUTS_DIR";
// Read with the tool limits (settings.hpp).
inline constexpr std::string_view kTestTimeoutVariable = "TEST_TIMEOUT";

// Position p of the selection (from 0) belongs to shard p mod total.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t total = 1;
};

// The protocol's settings; a file variable with an empty value counts as
// absent, and so does an empty test filter.
struct BazelProtocol {
  std::optional<Shard> shard;
  std::optional<std::string> shard_status_file;
  std::optional<std::string> xml_output_file;
  std::optional<std::string> test_filter;
  std::optional<std::string> premature_exit_file;
};

// A variable's value when present, text or not (platform::env_value).
using VariableLookup = std::function<std::optional<platform::EnvValue>(std::string_view)>;

// The settings from the variables `lookup` answers, or the refusal message
// for a malformed shard pair (a value that is not a number, a total of 0, an
// index not below the total, or only one of the two set) or a value that is
// not valid text where text is needed: the test filter, and on Windows the
// file paths. On POSIX a file path is taken byte for byte.
platform::Result<BazelProtocol, std::string> read_bazel_protocol(const VariableLookup& lookup);

// The settings from this process's environment (platform::env_value).
platform::Result<BazelProtocol, std::string> bazel_protocol_from_environment();

}  // namespace runner
