#include "log_file.hpp"

#include <string>
#include <utility>

#include "platform/filesystem.hpp"
#include "report_text.hpp"

namespace runner {
namespace {

std::string outcome_word(const CompletedCheck& check) {
  switch (check.outcome) {
    case CheckOutcome::Passed:
      return "ok";
    case CheckOutcome::Failed:
      return "failed";
    case CheckOutcome::FailedWithNote:
      // The note is added here, with a fixed text when the outcome carries none.
      return "failed: " + check.note.value_or(std::string(kPanickedAfterSuccess));
    case CheckOutcome::Ignored:
      return "ignored";
    case CheckOutcome::TimeLimitExceeded:
      return "failed (time limit exceeded)";
  }
  return "failed";
}

class LogFileForm final : public ReportForm {
 public:
  explicit LogFileForm(LogFile log) : log_(std::move(log)) {}

  platform::Result<void> run_begins(std::uint64_t, std::optional<std::uint64_t>) override {
    return {};
  }
  platform::Result<void> check_handed_to_worker(const CheckDescriptor&) override { return {}; }
  platform::Result<void> check_running_long(const CheckDescriptor&) override { return {}; }
  platform::Result<void> check_finished(const CompletedCheck& check, const RunState&) override {
    return log_.write_result(check);
  }
  platform::Result<void> run_ends(const RunState&) override { return {}; }

  platform::Result<void> listing_begins() override { return {}; }
  platform::Result<void> check_listed(const CheckDescriptor& check, std::string_view kind_word,
                                      bool) override {
    return log_.write_listed(kind_word, check.name);
  }
  platform::Result<void> listing_ends(const ListingCounts&) override { return {}; }

 private:
  LogFile log_;
};

}  // namespace

std::unique_ptr<ReportForm> log_file_form(LogFile log) {
  return std::make_unique<LogFileForm>(std::move(log));
}

platform::Result<LogFile> LogFile::create(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(auto file, platform::open_for_writing(path));
  // The new LogFile takes over the handle, and its Closer closes it on destruction.
  return LogFile(file);
}

platform::Result<void> LogFile::write_result(const CompletedCheck& check) {
  std::string line = outcome_word(check) + " " + std::string(check.descriptor->name);
  if (check.elapsed && check.outcome != CheckOutcome::Ignored) {
    line += " <" + log_seconds_text(*check.elapsed) + ">";
  }
  return write(line + "\n");
}

platform::Result<void> LogFile::write_listed(std::string_view kind, std::string_view name) {
  return write(std::string(kind) + " " + std::string(name) + "\n");
}

// Flushed line by line, so that a failing disk shows at the check that hit it.
platform::Result<void> LogFile::write(std::string_view line) {
  // A short write and a failed flush count alike, since buffered data may meet the disk error only
  // at the flush.
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
      std::fflush(file_.get()) != 0) {
    return std::unexpected(platform::last_runtime_error());
  }
  return {};
}

}  // namespace runner
