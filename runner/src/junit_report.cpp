#include "junit_report.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/console.hpp"
#include "platform/utf8.hpp"
#include "report_text.hpp"

namespace runner {
namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

std::string_view class_name(CheckKind kind) {
  switch (kind) {
    case CheckKind::Unit:
      return "unit";
    case CheckKind::Integration:
      return "integration";
    case CheckKind::DocExample:
      return "doctest";
    case CheckKind::Other:
      break;
  }
  return "test";
}

// What the document needs of a finished check, kept until the run ends.
struct ResultRecord {
  // Copied out of the finished check, so no pointer to its descriptor is kept until the run ends.
  CheckDescriptor descriptor;
  CheckOutcome outcome;
  std::string note;
  std::chrono::nanoseconds elapsed;
  std::string captured_output;
};

std::string system_out(const std::string& captured_output) {
  return "<system-out>" + cdata_form(platform::decode_lossy(captured_output)) + "</system-out>";
}

std::string testcase_piece(const ResultRecord& record, bool show_output) {
  // An ignored check gets no element and shows up only in the suite's skipped count.
  if (record.outcome == CheckOutcome::Ignored) return {};
  const std::string open = "<testcase classname=\"" +
                           xml_attribute_text(class_name(record.descriptor.kind)) + "\" name=\"" +
                           xml_attribute_text(record.descriptor.name) + "\" time=\"" +
                           seconds_text(record.elapsed) + "\"";
  const bool has_output = !record.captured_output.empty();
  switch (record.outcome) {
    case CheckOutcome::Passed:
      if (!show_output || !has_output) return open + "/>";
      return open + ">" + system_out(record.captured_output) + "</testcase>";
    case CheckOutcome::TimeLimitExceeded:
      // A timeout is written without the captured output, even when there is some.
      return open + "><failure type=\"timeout\"/></testcase>";
    case CheckOutcome::Failed:
    case CheckOutcome::FailedWithNote:
    case CheckOutcome::Ignored:
      break;
  }
  // Just Failed and FailedWithNote arrive here, since Ignored already returned at the top. Their
  // output is included whether or not show_output is set.
  const std::string failure =
      record.outcome == CheckOutcome::FailedWithNote
          ? "<failure message=\"" + xml_attribute_text(record.note) + "\" type=\"assert\"/>"
          : "<failure type=\"assert\"/>";
  return open + ">" + failure + (has_output ? system_out(record.captured_output) : "") +
         "</testcase>";
}

class JunitReport final : public ReportForm {
 public:
  JunitReport(bool show_output, ReportWriter write)
      : show_output_(show_output), write_(std::move(write)) {}

  platform::Result<void> run_begins(std::uint64_t, std::optional<std::uint64_t>) override {
    return write_(kDeclaration);
  }

  platform::Result<void> check_handed_to_worker(const CheckDescriptor&) override { return {}; }

  platform::Result<void> check_running_long(const CheckDescriptor&) override { return {}; }

  platform::Result<void> check_finished(const CompletedCheck& check, const RunState&) override {
    // The fallback note and the zero time are stored for any outcome that lacks them;
    // testcase_piece reads the note just for FailedWithNote.
    records_.push_back(ResultRecord{
        *check.descriptor, check.outcome, check.note.value_or(std::string(kPanickedAfterSuccess)),
        check.elapsed.value_or(std::chrono::nanoseconds(0)), check.captured_output});
    return {};
  }

  platform::Result<void> run_ends(const RunState& state) override {
    std::string document =
        "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
        "errors=\"0\" failures=\"" +
        std::to_string(state.failed) + "\" tests=\"" + std::to_string(state.selected_total) +
        "\" skipped=\"" + std::to_string(state.ignored) + "\" >";
    for (const ResultRecord& record : records_) document += testcase_piece(record, show_output_);
    document += "<system-out/><system-err/></testsuite></testsuites>\n";
    records_.clear();
    return write_(document);
  }

  // A listing in this form is the plain listing.
  platform::Result<void> listing_begins() override { return {}; }

  platform::Result<void> check_listed(const CheckDescriptor& check, std::string_view kind_word,
                                      bool) override {
    return write_(plain_listed_line(check.name, kind_word));
  }

  platform::Result<void> listing_ends(const ListingCounts& counts) override {
    return write_(plain_listing_summary(counts.checks, counts.benchmarks));
  }

 private:
  bool show_output_;
  ReportWriter write_;
  std::vector<ResultRecord> records_;
};

}  // namespace

std::unique_ptr<ReportForm> make_junit_report(const FormSettings& settings, ReportWriter write) {
  return std::make_unique<JunitReport>(settings.show_output, std::move(write));
}

std::unique_ptr<ReportForm> make_junit_report(const FormSettings& settings) {
  return make_junit_report(settings, platform::write_stdout);
}

}  // namespace runner
