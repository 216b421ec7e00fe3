// The files of one run under the Bazel protocol (bazel_protocol): the shard
// status and premature-exit files before it, the JUnit document and the
// removal of the premature-exit file after it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bazel_protocol.hpp"
#include "output_failure.hpp"
#include "platform/error.hpp"
#include "platform/filesystem.hpp"
#include "report_form.hpp"

namespace runner {

class ProtocolFiles {
 public:
  // Outlived by `protocol`.
  explicit ProtocolFiles(const BazelProtocol& protocol);
  ProtocolFiles(const ProtocolFiles&) = delete;
  ProtocolFiles& operator=(const ProtocolFiles&) = delete;

  // With an XML output file, a form that drives `form` and the JUnit form
  // made with `settings`, whose document it keeps here; else `form` itself.
  // Outlived by this.
  std::unique_ptr<ReportForm> observe(std::unique_ptr<ReportForm> form,
                                      const FormSettings& settings);

  // Before anything runs: touches the shard status file (creating it when
  // missing, never emptying it) and creates the premature-exit file when
  // nothing stands at its name.
  platform::Result<void, OutputFailure> begin();

  // After the run has ended normally: writes the JUnit file whole, then
  // removes the premature-exit file if begin() made it.
  platform::Result<void, OutputFailure> end() const;

 private:
  const BazelProtocol& protocol_;
  std::string junit_document_;
  // The identity of the premature-exit file that begin() made.
  std::optional<platform::FileIdentity> premature_exit_file_made_;
};

}  // namespace runner
