#include "console_report.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.hpp"
#include "platform/utf8.hpp"
#include "report_text.hpp"

namespace runner {
namespace {

using platform::Result;

// Checks whose results fill one terse line before its progress counter.
constexpr std::uint64_t kTerseLineWidth = 87;

// A piece of a report line: plain text, or a word in a colour.
struct Piece {
  std::string text;
  std::optional<Colour> colour = std::nullopt;
};

// The report's own text goes out piece by piece, each piece flushed at once.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(ConsoleOutput output) : output_(std::move(output)) {}

  Result<void> plain(std::string_view text) const { return output_.write(text); }

  Result<void> coloured(std::string_view text, Colour colour) const {
    if (!output_.colours) return plain(text);
    return output_.colours->write_coloured(output_.write, text, colour);
  }

  // Pieces written one after the other, with nothing to wait for between
  // them: those that need no colour change go out in one write. A line per
  // check is then one write instead of three, with the same bytes.
  Result<void> pieces(std::initializer_list<Piece> pieces) const {
    std::string joined;
    for (const Piece& piece : pieces) {
      if (piece.colour && output_.colours) {
        if (!joined.empty()) INTAKE_TRY(plain(std::exchange(joined, std::string())));
        INTAKE_TRY(coloured(piece.text, *piece.colour));
      } else {
        joined += piece.text;
      }
    }
    return joined.empty() ? Result<void>() : plain(joined);
  }

  Result<void> header(std::uint64_t total, std::optional<std::uint64_t> shuffle_seed) const {
    std::string text = "\nrunning " + std::to_string(total) + (total == 1 ? " test" : " tests");
    if (shuffle_seed) text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    return plain(text + "\n");
  }

  // The text names the limit a run always has; an engine test that shortens
  // the limit still sees this text.
  static_assert(kRunningLongAfter == std::chrono::seconds(60));
  Result<void> running_long(const CheckDescriptor& check) const {
    return plain("test " + std::string(check.name) + " has been running for over 60 seconds\n");
  }

  Result<void> results_section(std::string_view heading,
                               const std::vector<ListedCheck>& entries) const {
    // Appended, not a literal + string: GCC 12 at -O3 warns falsely
    // (-Wrestrict) on the insertion at the front that the latter makes.
    const std::string heading_line = std::string("\n").append(heading).append(":\n");
    INTAKE_TRY(plain(heading_line));
    // Captured output can be large. Well-formed output of some size goes out
    // from where the run state holds it; the rest is decoded into blocks
    // sized once, so no stage holds the text twice beside the run state's copy.
    constexpr std::string_view kBlockStart = "---- ";
    constexpr std::string_view kBlockHeadingEnd = " stdout ----\n";
    constexpr std::size_t kWrittenInPlace = 64 * 1024;
    std::vector<bool> in_place;
    std::size_t size = 1;
    for (const ListedCheck& entry : entries) {
      in_place.push_back(entry.output.size() >= kWrittenInPlace &&
                         platform::is_valid_utf8(entry.output));
      if (entry.output.empty()) continue;
      size += kBlockStart.size() + entry.descriptor->name.size() + kBlockHeadingEnd.size() + 1;
      if (!in_place.back()) size += entry.output.size();
    }
    std::string blocks;
    blocks.reserve(size);
    blocks += "\n";
    bool any_output = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ListedCheck& entry = entries[i];
      if (entry.output.empty()) continue;
      any_output = true;
      blocks += kBlockStart;
      blocks += entry.descriptor->name;
      blocks += kBlockHeadingEnd;
      if (in_place[i]) {
        INTAKE_TRY(plain(blocks));
        INTAKE_TRY(plain(entry.output));
        blocks.clear();
      } else {
        platform::append_decoded_lossy(blocks, entry.output);
      }
      blocks += "\n";
    }
    if (any_output) {
      INTAKE_TRY(plain(blocks));
    }
    INTAKE_TRY(plain(heading_line));
    std::vector<std::string_view> names;
    for (const ListedCheck& entry : entries) names.push_back(entry.descriptor->name);
    std::sort(names.begin(), names.end());
    std::string listing;
    for (std::string_view name : names) listing += "    " + std::string(name) + "\n";
    return listing.empty() ? Result<void>() : plain(listing);
  }

  // The end of a run in either form: the successes' output when asked for;
  // when a check failed, the failure sections the form shows; the summary.
  template <class FailureSections>
  Result<void> run_ends(const RunState& state, bool show_output,
                        const FailureSections& failure_sections) const {
    if (show_output) {
      INTAKE_TRY(results_section("successes", state.passed_list));
    }
    if (!run_passed(state)) {
      INTAKE_TRY(failure_sections());
    }
    return summary(state);
  }

 private:
  Result<void> summary(const RunState& state) const {
    const bool passed = run_passed(state);
    const std::string counts =
        ". " + std::to_string(state.passed) + " passed; " + std::to_string(state.failed) +
        " failed; " + std::to_string(state.ignored) + " ignored; " +
        std::to_string(state.measured) + " measured; " + std::to_string(state.filtered_out) +
        " filtered out; finished in " + fixed_seconds_text(state.run_elapsed, 2) + "s\n\n";
    return pieces({{"\ntest result: "},
                   passed ? Piece{"ok", Colour::Green} : Piece{"FAILED", Colour::Red},
                   {counts}});
  }

  ConsoleOutput output_;
};

class PrettyReport final : public ReportForm {
 public:
  PrettyReport(const FormSettings& settings, ConsoleOutput output)
      : writer_(std::move(output)),
        several_workers_(settings.several_workers),
        show_output_(settings.show_output),
        time_limits_(settings.time_limits) {}

  Result<void> run_begins(std::uint64_t selected_total,
                          std::optional<std::uint64_t> shuffle_seed) override {
    return writer_.header(selected_total, shuffle_seed);
  }

  // With one worker the name stands on the line while the check runs.
  Result<void> check_handed_to_worker(const CheckDescriptor& check) override {
    if (several_workers_) return {};
    return writer_.plain(name_line_start(check));
  }

  Result<void> check_running_long(const CheckDescriptor& check) override {
    return writer_.running_long(check);
  }

  Result<void> check_finished(const CompletedCheck& check, const RunState&) override {
    Piece start{several_workers_ ? name_line_start(*check.descriptor) : std::string()};
    Piece elapsed{};
    if (time_limits_ && check.elapsed) elapsed = elapsed_time(*check.descriptor, *check.elapsed);
    return writer_.pieces({std::move(start), result_word(check), std::move(elapsed), {"\n"}});
  }

  Result<void> run_ends(const RunState& state) override {
    return writer_.run_ends(state, show_output_, [&]() -> Result<void> {
      if (!state.failed_list.empty()) {
        INTAKE_TRY(writer_.results_section("failures", state.failed_list));
      }
      if (state.time_limit_list.empty()) return {};
      return writer_.results_section("failures (time limit exceeded)", state.time_limit_list);
    });
  }

  Result<void> listing_begins() override { return {}; }

  Result<void> check_listed(const CheckDescriptor& check, std::string_view kind_word,
                            bool) override {
    return writer_.plain(plain_listed_line(check.name, kind_word));
  }

  Result<void> listing_ends(const ListingCounts& counts) override {
    return writer_.plain(plain_listing_summary(counts.checks, counts.benchmarks));
  }

 private:
  static std::string name_line_start(const CheckDescriptor& check) {
    return "test " + std::string(check.name) + " ... ";
  }

  static Piece result_word(const CompletedCheck& check) {
    switch (check.outcome) {
      case CheckOutcome::Passed:
        return {"ok", Colour::Green};
      case CheckOutcome::Failed:
      case CheckOutcome::FailedWithNote:
        return {"FAILED", Colour::Red};
      case CheckOutcome::TimeLimitExceeded:
        return {"FAILED (time limit exceeded)", Colour::Red};
      case CheckOutcome::Ignored: {
        const auto& reason = check.descriptor->ignore_reason;
        return {reason ? "ignored, " + std::string(*reason) : "ignored", Colour::Yellow};
      }
    }
    return {};
  }

  Piece elapsed_time(const CheckDescriptor& check, std::chrono::nanoseconds elapsed) const {
    std::string text = " <" + fixed_seconds_text(elapsed, 3) + "s>";
    const ThresholdPair limits = time_limits_->for_kind(check.kind);
    if (elapsed >= limits.critical) return {std::move(text), Colour::Red};
    if (elapsed >= limits.warn) return {std::move(text), Colour::Yellow};
    return {std::move(text)};
  }

  ConsoleWriter writer_;
  bool several_workers_;
  bool show_output_;
  std::optional<TimeThresholds> time_limits_;
};

class TerseReport final : public ReportForm {
 public:
  TerseReport(const FormSettings& settings, ConsoleOutput output)
      : writer_(std::move(output)), show_output_(settings.show_output) {}

  Result<void> run_begins(std::uint64_t selected_total,
                          std::optional<std::uint64_t> shuffle_seed) override {
    total_ = selected_total;
    return writer_.header(selected_total, shuffle_seed);
  }

  Result<void> check_handed_to_worker(const CheckDescriptor&) override { return {}; }

  Result<void> check_running_long(const CheckDescriptor& check) override {
    return writer_.running_long(check);
  }

  Result<void> check_finished(const CompletedCheck& check, const RunState&) override {
    switch (check.outcome) {
      case CheckOutcome::Passed:
        return result_character(".", Colour::Green);
      case CheckOutcome::Ignored:
        return result_character("i", Colour::Yellow);
      case CheckOutcome::Failed:
      case CheckOutcome::FailedWithNote:
      case CheckOutcome::TimeLimitExceeded:
        break;
    }
    if (column_ != 0) {
      INTAKE_TRY(progress_counter());
    }
    ++count_;
    return writer_.pieces(
        {{std::string(check.descriptor->name) + " --- "}, {"FAILED", Colour::Red}, {"\n"}});
  }

  // Time-limit failures show only in the counters here.
  Result<void> run_ends(const RunState& state) override {
    return writer_.run_ends(state, show_output_,
                            [&] { return writer_.results_section("failures", state.failed_list); });
  }

  // The terse listing has no summary.
  Result<void> listing_begins() override { return {}; }

  Result<void> check_listed(const CheckDescriptor& check, std::string_view kind_word,
                            bool) override {
    return writer_.plain(plain_listed_line(check.name, kind_word));
  }

  Result<void> listing_ends(const ListingCounts&) override { return {}; }

 private:
  Result<void> result_character(std::string_view character, Colour colour) {
    INTAKE_TRY(writer_.coloured(character, colour));
    ++count_;
    ++column_;
    if (column_ == kTerseLineWidth) return progress_counter();
    return {};
  }

  Result<void> progress_counter() {
    column_ = 0;
    // Appended for the reason given in results_section.
    return writer_.plain(std::string(" ")
                             .append(std::to_string(count_))
                             .append("/")
                             .append(std::to_string(total_))
                             .append("\n"));
  }

  ConsoleWriter writer_;
  bool show_output_;
  std::uint64_t total_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t column_ = 0;
};

}  // namespace

std::unique_ptr<ReportForm> make_console_report(ConsoleForm form, const FormSettings& settings,
                                                ConsoleOutput output) {
  if (form == ConsoleForm::Terse) return std::make_unique<TerseReport>(settings, std::move(output));
  return std::make_unique<PrettyReport>(settings, std::move(output));
}

namespace {

std::unique_ptr<ReportForm> on_standard_output(ConsoleForm form, const FormSettings& settings) {
  ConsoleOutput output{platform::write_stdout, std::nullopt};
  if (colour_enabled(settings.color, settings.capture,
                     platform::stdout_is_interactive_terminal())) {
    output.colours = Terminal::choose(TerminalEnvironment::from_process());
  }
  return make_console_report(form, settings, std::move(output));
}

}  // namespace

std::unique_ptr<ReportForm> make_pretty_report(const FormSettings& settings) {
  return on_standard_output(ConsoleForm::Pretty, settings);
}

std::unique_ptr<ReportForm> make_terse_report(const FormSettings& settings) {
  return on_standard_output(ConsoleForm::Terse, settings);
}

}  // namespace runner
