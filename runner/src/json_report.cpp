#include "json_report.hpp"

#include <string>
#include <utility>

#include "platform/console.hpp"
#include "platform/utf8.hpp"
#include "report_text.hpp"

namespace runner {
namespace {

std::string quoted(std::string_view text) { return "\"" + json_escaped(text) + "\""; }

// The three failing outcomes share one word; result_line adds a reason or message to tell two of
// them from a plain failure.
std::string_view event_word(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::Passed:
      return "ok";
    case CheckOutcome::Ignored:
      return "ignored";
    case CheckOutcome::Failed:
    case CheckOutcome::FailedWithNote:
    case CheckOutcome::TimeLimitExceeded:
      break;
  }
  return "failed";
}

std::string result_line(const CompletedCheck& check, bool show_output) {
  const bool ignored = check.outcome == CheckOutcome::Ignored;
  const bool passed = check.outcome == CheckOutcome::Passed;
  std::string line = "{ \"type\": \"test\", \"name\": " + quoted(check.descriptor->name) +
                     ", \"event\": \"" + std::string(event_word(check.outcome)) + "\"";
  if (check.elapsed && !ignored) line += ", \"exec_time\": " + seconds_text(*check.elapsed);
  // Output of a passed check appears only with show_output, that of a failing one whenever there
  // is some, and that of an ignored one not at all. The bytes are decoded before escaping because
  // a check may print text that is not valid UTF-8.
  if (!check.captured_output.empty() && !ignored && (!passed || show_output)) {
    line += ", \"stdout\": " + quoted(platform::decode_lossy(check.captured_output));
  }
  if (check.outcome == CheckOutcome::TimeLimitExceeded) {
    line += ", \"reason\": \"time limit exceeded\"";
  } else if (check.outcome == CheckOutcome::FailedWithNote) {
    // The note may be absent even for this outcome; a fixed text then stands in, so the message
    // key is still written.
    line += ", \"message\": " + quoted(check.note.value_or(std::string(kPanickedAfterSuccess)));
  }
  return line + " }\n";
}

// `event` is put between the quotes without escaping, so callers must pass a plain word, as both
// callers here do.
std::string check_event_line(std::string_view event, const CheckDescriptor& check) {
  return "{ \"type\": \"test\", \"event\": \"" + std::string(event) +
         "\", \"name\": " + quoted(check.name) + " }\n";
}

class JsonReport final : public ReportForm {
 public:
  JsonReport(bool show_output, ReportWriter write)
      : show_output_(show_output), write_(std::move(write)) {}

  platform::Result<void> run_begins(std::uint64_t selected_total,
                                    std::optional<std::uint64_t> shuffle_seed) override {
    std::string line = "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " +
                       std::to_string(selected_total);
    if (shuffle_seed) line += ", \"shuffle_seed\": " + std::to_string(*shuffle_seed);
    return write_(line + " }\n");
  }

  platform::Result<void> check_handed_to_worker(const CheckDescriptor& check) override {
    return write_(check_event_line("started", check));
  }

  // The word timeout marks a slow check here; an outcome of TimeLimitExceeded is written by
  // result_line as failed, with a reason.
  platform::Result<void> check_running_long(const CheckDescriptor& check) override {
    return write_(check_event_line("timeout", check));
  }

  platform::Result<void> check_finished(const CompletedCheck& check, const RunState&) override {
    return write_(result_line(check, show_output_));
  }

  platform::Result<void> run_ends(const RunState& state) override {
    const bool passed = run_passed(state);
    const std::string line = std::string("{ \"type\": \"suite\", \"event\": \"") +
                             (passed ? "ok" : "failed") +
                             "\", \"passed\": " + std::to_string(state.passed) +
                             ", \"failed\": " + std::to_string(state.failed) +
                             ", \"ignored\": " + std::to_string(state.ignored) +
                             ", \"measured\": " + std::to_string(state.measured) +
                             ", \"filtered_out\": " + std::to_string(state.filtered_out) +
                             ", \"exec_time\": " + seconds_text(state.run_elapsed) + " }\n";
    return write_(line);
  }

  platform::Result<void> listing_begins() override { return write_(json_discovery_line()); }

  platform::Result<void> check_listed(const CheckDescriptor& check, std::string_view kind_word,
                                      bool ignored) override {
    return write_(json_discovered_line(check, kind_word, ignored));
  }

  platform::Result<void> listing_ends(const ListingCounts& counts) override {
    return write_(json_completed_line(counts.checks, counts.benchmarks, counts.ignored));
  }

 private:
  bool show_output_;
  ReportWriter write_;
};

}  // namespace

std::unique_ptr<ReportForm> make_json_report(const FormSettings& settings, ReportWriter write) {
  return std::make_unique<JsonReport>(settings.show_output, std::move(write));
}

std::unique_ptr<ReportForm> make_json_report(const FormSettings& settings) {
  return make_json_report(settings, platform::write_stdout);
}

std::string json_discovery_line() { return "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"; }

std::string json_discovered_line(const CheckDescriptor& check, std::string_view kind_word,
                                 bool ignored) {
  // Every key is present on each line: a check without an ignore reason gets an empty message.
  return "{ \"type\": " + quoted(kind_word) +
         ", \"event\": \"discovered\", \"name\": " + quoted(check.name) +
         ", \"ignore\": " + (ignored ? "true" : "false") +
         ", \"ignore_message\": " + quoted(check.ignore_reason.value_or("")) +
         ", \"source_path\": " + quoted(check.source_path) +
         ", \"start_line\": " + std::to_string(check.start_line) +
         ", \"start_col\": " + std::to_string(check.start_col) +
         ", \"end_line\": " + std::to_string(check.end_line) +
         ", \"end_col\": " + std::to_string(check.end_col) + " }\n";
}

std::string json_completed_line(std::uint64_t tests, std::uint64_t benchmarks,
                                std::uint64_t ignored) {
  // Ignored entries are not added to the total, since the listing has already counted them by
  // kind: 3 tests, 1 benchmark and 2 ignored give a total of 4.
  return "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " + std::to_string(tests) +
         ", \"benchmarks\": " + std::to_string(benchmarks) +
         ", \"total\": " + std::to_string(tests + benchmarks) +
         ", \"ignored\": " + std::to_string(ignored) + " }\n";
}

}  // namespace runner
