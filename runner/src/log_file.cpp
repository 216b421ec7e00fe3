/*
 * Writes a plain-text log through a C file handle that the LogFile owns. Both public writers build
 * a complete line and pass it to write, which flushes it before returning, so a success means that
 * the line has left the program's buffer.
 */
#include "log_file.hpp"

#include <string>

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

}  // namespace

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
