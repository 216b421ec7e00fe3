// The protocol a Bazel test run speaks with its test binary through
// environment variables: the shard this run keeps, the shard status file,
// the JUnit document to a file, the test filter and the premature-exit file.
// Without these variables nothing of it applies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output_failure.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"

namespace runner {

inline constexpr std::string_view kTotalShardsVariable = "TEST_TOTAL_SHARDS";
inline constexpr std::string_view kShardIndexVariable = "TEST_SHARD_INDEX";
inline constexpr std::string_view kShardStatusFileVariable = "TEST_SHARD_STATUS_FILE";
inline constexpr std::string_view kXmlOutputFileVariable = "XML_OUTPUT_FILE";
inline constexpr std::string_view kTestFilterVariable = "TESTBRIDGE_TEST_ONLY";
inline constexpr std::string_view kPrematureExitFileVariable = "TEST_PREMATURE_EXIT_FILE";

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

struct RunOptions;

// Reads the protocol from this process's environment into the options: the
// test filter becomes the one name filter when the command line gives none.
// Fails with the refusal message of a malformed value.
platform::Result<void, std::string> take_bazel_protocol(RunOptions& options);

class ReportForm;

// The files of one run: the status and premature-exit files before it, the
// JUnit document and the removal of the premature-exit file after it.
class ProtocolFiles {
 public:
  explicit ProtocolFiles(const RunOptions& options);
  ProtocolFiles(const ProtocolFiles&) = delete;
  ProtocolFiles& operator=(const ProtocolFiles&) = delete;

  // With an XML output file, a form that drives `form` and the JUnit form,
  // whose document it keeps here; else `form` itself. Outlived by this.
  std::unique_ptr<ReportForm> observe(std::unique_ptr<ReportForm> form);

  // Before anything runs: touches the shard status file (creating it when
  // missing, never emptying it) and creates the premature-exit file when
  // nothing stands at its name.
  platform::Result<void, OutputFailure> begin();

  // After the run has ended normally: writes the JUnit file whole, then
  // removes the premature-exit file if begin() made it.
  platform::Result<void, OutputFailure> end() const;

 private:
  const RunOptions& options_;
  std::string junit_document_;
  bool premature_exit_file_made_ = false;
};

}  // namespace runner
