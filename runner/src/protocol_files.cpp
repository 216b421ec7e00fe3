#include "protocol_files.hpp"

#include <utility>

#include "junit_report.hpp"
#include "platform/filesystem.hpp"

namespace runner {

ProtocolFiles::ProtocolFiles(const BazelProtocol& protocol) : protocol_(protocol) {}

std::unique_ptr<ReportForm> ProtocolFiles::observe(std::unique_ptr<ReportForm> form,
                                                   const FormSettings& settings) {
  if (!protocol_.xml_output_file) return form;
  auto junit = make_junit_report(settings, [this](std::string_view text) -> platform::Result<void> {
    junit_document_ += text;
    return {};
  });
  return also_report_to(std::move(form), std::move(junit));
}

platform::Result<void, OutputFailure> ProtocolFiles::begin() {
  if (protocol_.shard_status_file) {
    if (auto touched = platform::touch_file(*protocol_.shard_status_file); !touched) {
      return std::unexpected(
          OutputFailure{"creating the shard status file failed", std::move(touched).error()});
    }
  }
  // What already stands at the name (an earlier run's file, a link) stays as
  // it is and is not removed at the end: only this run's own file is.
  if (protocol_.premature_exit_file) {
    auto made = platform::create_new_file(*protocol_.premature_exit_file);
    if (!made) {
      return std::unexpected(
          OutputFailure{"creating the premature exit file failed", std::move(made).error()});
    }
    premature_exit_file_made_ = made.value();
  }
  return {};
}

platform::Result<void, OutputFailure> ProtocolFiles::end() const {
  if (protocol_.xml_output_file) {
    if (auto written = platform::write_file_whole(*protocol_.xml_output_file, junit_document_);
        !written) {
      return std::unexpected(
          OutputFailure{"writing the JUnit file failed", std::move(written).error()});
    }
  }
  // Only while it is still the file this run made: a tool may have put
  // anything in its place, which is not the run's to remove.
  if (premature_exit_file_made_) {
    if (auto removed = platform::remove_file_if_same(*protocol_.premature_exit_file,
                                                     *premature_exit_file_made_);
        !removed) {
      return std::unexpected(
          OutputFailure{"removing the premature exit file failed", std::move(removed).error()});
    }
  }
  return {};
}

}  // namespace runner
