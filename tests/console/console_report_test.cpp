// The console report forms driven through the report moments, with their
// output captured byte for byte.
#include "runner/src/console_report.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace runner {
namespace {

using std::chrono::milliseconds;

// Drives the pretty and terse console forms through the moments of a run and compares the whole
// text they write. CapturedOutput stands in for the console and can refuse writes, completed
// builds a finished check, and RunDriver calls the form in engine order while it keeps the
// RunState that the final section and summary are made from. Tests that care about a single moment
// call the form directly through RunDriver::form. Descriptors are referred to by address, so they
// must outlive the checks and the state built on them.
const CheckDescriptor kStdin = check("stdin_body_accepted", nullptr, "tests/intake.cpp", {10, 4});
const CheckDescriptor kMessageFile =
    check("message_file_body_accepted", nullptr, "tests/intake.cpp", {20, 4});
const CheckDescriptor kPositional =
    check("positional_mangled_body_rejected", nullptr, "tests/intake.cpp", {30, 4});

// Collects what a form writes; optionally refuses every write from a given
// one on, the way a full disk or a closed pipe would.
struct CapturedOutput {
  std::string text;
  // Counts accepted pieces only, while attempts also counts refused ones. The gap between them
  // shows whether a form went on writing after an error.
  std::size_t writes = 0;
  std::size_t attempts = 0;
  // Zero-based position of the first refused write: 0 refuses everything, 3 lets three pieces
  // through. When unset, nothing is refused.
  std::optional<std::size_t> fail_from;

  ConsoleOutput output(std::optional<Terminal> colours = std::nullopt) {
    return ConsoleOutput{
        [this](std::string_view piece) -> platform::Result<void> {
          ++attempts;
          if (fail_from && writes >= *fail_from) {
            return std::unexpected(platform::Error::from_kind(platform::ErrorKind::StorageFull));
          }
          ++writes;
          text.append(piece);
          return {};
        },
        std::move(colours)};
  }
};

// A console form and its settings.
struct ConsoleOptions : runner::FormSettings {
  ConsoleForm format = ConsoleForm::Pretty;
};

runner::FormSettings with_workers(const ConsoleOptions& options, bool several_workers) {
  runner::FormSettings settings = options;
  settings.several_workers = several_workers;
  return settings;
}

// Keeps the address of the descriptor, not a copy, so passing a temporary descriptor would leave a
// dangling pointer once the statement ends.
CompletedCheck completed(const CheckDescriptor& check, CheckOutcome outcome,
                         std::string captured = {},
                         std::optional<std::chrono::nanoseconds> elapsed = std::nullopt) {
  CompletedCheck done;
  done.descriptor = &check;
  done.outcome = outcome;
  done.captured_output = std::move(captured);
  done.elapsed = elapsed;
  return done;
}

// Plays a run through the five moments the way the engine does: each check is
// handed to a worker just before it finishes, the state gathers its results.
class RunDriver {
 public:
  RunDriver(const ConsoleOptions& options, bool several_workers, ConsoleOutput output)
      : form_(make_console_report(options.format, with_workers(options, several_workers),
                                  std::move(output))) {}

  RunState& state() { return state_; }

  // ASSERT_TRUE leaves only this helper when it fails; the calling test carries on with its next
  // line. The same goes for finish.
  void begin(std::uint64_t total, std::optional<std::uint64_t> seed = std::nullopt) {
    state_.selected_total = total;
    ASSERT_TRUE(form_->run_begins(total, seed).has_value());
  }

  // The result is recorded after the form has seen the check, so during check_finished the state
  // covers only the checks that came before. When the second of three checks fails, the state
  // still holds one result.
  void finish(const CompletedCheck& check) {
    ASSERT_TRUE(form_->check_handed_to_worker(*check.descriptor).has_value());
    ASSERT_TRUE(form_->check_finished(check, state_).has_value());
    // Recording takes a CompletedCheck of its own, so the caller's const object is copied first.
    runner::record_result(state_, CompletedCheck(check));
  }

  bool end(std::chrono::nanoseconds elapsed) {
    state_.run_elapsed = elapsed;
    const platform::Result<void> ended = form_->run_ends(state_);
    EXPECT_TRUE(ended.has_value());
    return ended.has_value() && runner::run_passed(state_);
  }

  // For tests that look at the text between two moments, or call one moment alone. Calls made this
  // way don't touch the state.
  ReportForm& form() { return *form_; }

 private:
  std::unique_ptr<ReportForm> form_;
  RunState state_;
};

ConsoleOptions terse_options() {
  ConsoleOptions options;
  options.format = ConsoleForm::Terse;
  return options;
}

// The text begins and ends with a newline of its own. The expected reports therefore show a blank
// line after the block heading and another after the output, where the form adds its own newline.
const std::string kFailureReport =
    "\nthread 'stdin_body_accepted' (4242) panicked at tests/intake.cpp:57:5:\n"
    "expected scheduled status; stderr=error: no agent\n\n"
    "note: backtraces are off\n";

TEST(PrettyReport, AllThreeChecksPass) {
  CapturedOutput captured;
  ConsoleOptions options;
  RunDriver run(options, true, captured.output());
  run.begin(3);
  run.finish(completed(kMessageFile, CheckOutcome::Passed));
  run.finish(completed(kStdin, CheckOutcome::Passed));
  run.finish(completed(kPositional, CheckOutcome::Passed));
  EXPECT_TRUE(run.end(milliseconds(1234)));
  EXPECT_EQ(captured.text,
            "\nrunning 3 tests\n"
            "test message_file_body_accepted ... ok\n"
            "test stdin_body_accepted ... ok\n"
            "test positional_mangled_body_rejected ... ok\n"
            "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 1.23s\n\n");
}

TEST(PrettyReport, StdinCheckFailsSecond) {
  CapturedOutput captured;
  ConsoleOptions options;
  RunDriver run(options, true, captured.output());
  run.begin(3);
  run.finish(completed(kMessageFile, CheckOutcome::Passed));
  run.finish(completed(kStdin, CheckOutcome::Failed, kFailureReport));
  run.finish(completed(kPositional, CheckOutcome::Passed));
  EXPECT_FALSE(run.end(milliseconds(2507)));
  EXPECT_EQ(captured.text,
            "\nrunning 3 tests\n"
            "test message_file_body_accepted ... ok\n"
            "test stdin_body_accepted ... FAILED\n"
            "test positional_mangled_body_rejected ... ok\n"
            "\nfailures:\n"
            "\n---- stdin_body_accepted stdout ----\n" +
                kFailureReport +
                "\n"
                "\nfailures:\n"
                "    stdin_body_accepted\n"
                "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered "
                "out; finished in 2.51s\n\n");
}

TEST(TerseReport, StdinCheckFailsSecond) {
  CapturedOutput captured;
  const ConsoleOptions options = terse_options();
  RunDriver run(options, true, captured.output());
  run.begin(3);
  run.finish(completed(kMessageFile, CheckOutcome::Passed));
  run.finish(completed(kStdin, CheckOutcome::Failed, kFailureReport));
  run.finish(completed(kPositional, CheckOutcome::Passed));
  EXPECT_FALSE(run.end(milliseconds(2507)));
  EXPECT_EQ(captured.text,
            "\nrunning 3 tests\n"
            ". 1/3\n"
            "stdin_body_accepted --- FAILED\n"
            "."
            "\nfailures:\n"
            "\n---- stdin_body_accepted stdout ----\n" +
                kFailureReport +
                "\n"
                "\nfailures:\n"
                "    stdin_body_accepted\n"
                "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered "
                "out; finished in 2.51s\n\n");
}

TEST(TerseReport, EightyEightPassesFillOneLineAndStartAnother) {
  std::vector<std::string> names;
  for (int i = 0; i < 88; ++i) names.push_back("check_" + std::to_string(i));
  std::vector<CheckDescriptor> checks;
  for (const std::string& name : names) checks.push_back(check(name, nullptr, "t.cpp", {1, 1}));

  CapturedOutput captured;
  const ConsoleOptions options = terse_options();
  RunDriver run(options, true, captured.output());
  run.begin(88);
  for (const CheckDescriptor& c : checks) run.finish(completed(c, CheckOutcome::Passed));
  EXPECT_TRUE(run.end(milliseconds(40)));
  EXPECT_EQ(captured.text, "\nrunning 88 tests\n" + std::string(87, '.') + " 87/88\n" +
                               ".\ntest result: ok. 88 passed; 0 failed; 0 ignored; 0 measured; "
                               "0 filtered out; finished in 0.04s\n\n");
}

TEST(TerseReport, IgnoredAndFailedMidLine) {
  const CheckDescriptor ignored = ignore(check("slow_one", nullptr, "t.cpp", {1, 1}), "too slow");
  CapturedOutput captured;
  const ConsoleOptions options = terse_options();
  RunDriver run(options, false, captured.output());
  run.begin(4);
  run.finish(completed(kMessageFile, CheckOutcome::Passed));
  run.finish(completed(ignored, CheckOutcome::Ignored));
  CompletedCheck noted = completed(kStdin, CheckOutcome::FailedWithNote);
  noted.note = "x\n";  // the bookkeeping lists it after the (empty) output
  run.finish(noted);
  run.finish(completed(kPositional, CheckOutcome::Failed));
  run.end(milliseconds(0));
  EXPECT_EQ(captured.text,
            "\nrunning 4 tests\n"
            ".i 2/4\n"
            "stdin_body_accepted --- FAILED\n"
            "positional_mangled_body_rejected --- FAILED\n"
            "\nfailures:\n"
            "\n---- stdin_body_accepted stdout ----\nnote: x\n\n"
            "\nfailures:\n"
            "    positional_mangled_body_rejected\n"
            "    stdin_body_accepted\n"
            "\ntest result: FAILED. 1 passed; 2 failed; 1 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");
}

TEST(TerseReport, TimeLimitFailureShowsOnlyInTheCounter) {
  CapturedOutput captured;
  ConsoleOptions options = terse_options();
  options.time_limits = TimeThresholds{};
  options.time_limits->treat_excess_as_failure = true;
  RunDriver run(options, false, captured.output());
  run.begin(2);
  run.finish(completed(kMessageFile, CheckOutcome::Passed, {}, milliseconds(10)));
  run.finish(completed(kStdin, CheckOutcome::TimeLimitExceeded, "slow\n", milliseconds(1500)));
  EXPECT_FALSE(run.end(milliseconds(1510)));
  EXPECT_EQ(captured.text,
            "\nrunning 2 tests\n"
            ". 1/2\n"
            "stdin_body_accepted --- FAILED\n"
            "\nfailures:\n"
            "\nfailures:\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 1.51s\n\n");
}

TEST(PrettyReport, ZeroSelectedChecks) {
  for (ConsoleForm format : {ConsoleForm::Pretty, ConsoleForm::Terse}) {
    CapturedOutput captured;
    ConsoleOptions options;
    options.format = format;
    RunDriver run(options, true, captured.output());
    run.state().filtered_out = 3;
    run.begin(0);
    EXPECT_TRUE(run.end(milliseconds(4)));
    EXPECT_EQ(captured.text,
              "\nrunning 0 tests\n"
              "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; "
              "finished in 0.00s\n\n");
  }
}

TEST(PrettyReport, OneWorkerShowsTheNameWhileTheCheckRuns) {
  CapturedOutput captured;
  ConsoleOptions options;
  RunDriver run(options, false, captured.output());
  ASSERT_TRUE(run.form().run_begins(1, 77).has_value());
  ASSERT_TRUE(run.form().check_handed_to_worker(kStdin).has_value());
  EXPECT_EQ(captured.text, "\nrunning 1 test (shuffle seed: 77)\ntest stdin_body_accepted ... ");
  ASSERT_TRUE(run.form().check_running_long(kStdin).has_value());
  ASSERT_TRUE(
      run.form().check_finished(completed(kStdin, CheckOutcome::Passed), run.state()).has_value());
  EXPECT_EQ(captured.text,
            "\nrunning 1 test (shuffle seed: 77)\ntest stdin_body_accepted ... "
            "test stdin_body_accepted has been running for over 60 seconds\nok\n");
}

TEST(PrettyReport, SeveralWorkersWriteNothingWhenACheckStarts) {
  CapturedOutput captured;
  ConsoleOptions options;
  RunDriver run(options, true, captured.output());
  ASSERT_TRUE(run.form().check_handed_to_worker(kStdin).has_value());
  ASSERT_TRUE(run.form().check_running_long(kStdin).has_value());
  EXPECT_EQ(captured.text, "test stdin_body_accepted has been running for over 60 seconds\n");
}

TEST(PrettyReport, ResultWords) {
  const CheckDescriptor plain_ignored = ignore(check("later", nullptr, "t.cpp", {1, 1}));
  const CheckDescriptor ignored_with_reason =
      ignore(check("later", nullptr, "t.cpp", {1, 1}), "needs a network");
  const struct {
    const CheckDescriptor* check;
    CheckOutcome outcome;
    const char* line;
  } cases[] = {
      {&kStdin, CheckOutcome::Passed, "test stdin_body_accepted ... ok\n"},
      {&kStdin, CheckOutcome::Failed, "test stdin_body_accepted ... FAILED\n"},
      {&kStdin, CheckOutcome::FailedWithNote, "test stdin_body_accepted ... FAILED\n"},
      {&kStdin, CheckOutcome::TimeLimitExceeded,
       "test stdin_body_accepted ... FAILED (time limit exceeded)\n"},
      {&plain_ignored, CheckOutcome::Ignored, "test later ... ignored\n"},
      {&ignored_with_reason, CheckOutcome::Ignored, "test later ... ignored, needs a network\n"},
  };
  for (const auto& c : cases) {
    CapturedOutput captured;
    ConsoleOptions options;
    RunDriver run(options, true, captured.output());
    ASSERT_TRUE(run.form().check_finished(completed(*c.check, c.outcome), run.state()).has_value());
    EXPECT_EQ(captured.text, c.line);
  }
}

// Colours come out through the built-in 8-colour description, so they show
// as escape sequences in the captured text.
std::string red(const std::string& text) { return "\x1b[31m" + text + "\x1b[0m"; }
std::string green(const std::string& text) { return "\x1b[32m" + text + "\x1b[0m"; }
std::string yellow(const std::string& text) { return "\x1b[33m" + text + "\x1b[0m"; }

TEST(PrettyReport, TimesAreColouredAtTheThresholdsOfTheKind) {
  const CheckDescriptor unit = check("unit_one", nullptr, "t.cpp", {1, 1}, CheckKind::Unit);
  const struct {
    const CheckDescriptor* check;
    std::chrono::nanoseconds elapsed;
    std::string time;
  } cases[] = {
      {&kStdin, std::chrono::nanoseconds(499'999'999), " <0.500s>"},
      {&kStdin, milliseconds(500), yellow(" <0.500s>")},
      {&kStdin, milliseconds(999), yellow(" <0.999s>")},
      {&kStdin, milliseconds(1000), red(" <1.000s>")},
      {&kStdin, milliseconds(512), yellow(" <0.512s>")},
      {&unit, milliseconds(49), " <0.049s>"},
      {&unit, milliseconds(50), yellow(" <0.050s>")},
      {&unit, milliseconds(100), red(" <0.100s>")},
  };
  for (const auto& c : cases) {
    CapturedOutput captured;
    ConsoleOptions options;
    options.time_limits = TimeThresholds{};
    RunDriver run(options, true, captured.output(Terminal::builtin_mintty()));
    ASSERT_TRUE(
        run.form()
            .check_finished(completed(*c.check, CheckOutcome::Passed, {}, c.elapsed), run.state())
            .has_value());
    EXPECT_EQ(captured.text,
              "test " + std::string(c.check->name) + " ... " + green("ok") + c.time + "\n")
        << c.elapsed.count();
  }
}

TEST(PrettyReport, TimesOnlyWhenTimingIsOn) {
  CapturedOutput captured;
  ConsoleOptions options;
  RunDriver run(options, true, captured.output());
  ASSERT_TRUE(run.form()
                  .check_finished(completed(kStdin, CheckOutcome::Passed, {}, milliseconds(700)),
                                  run.state())
                  .has_value());
  EXPECT_EQ(captured.text, "test stdin_body_accepted ... ok\n");
}

TEST(PrettyReport, ColouredWordsAndSummary) {
  CapturedOutput captured;
  ConsoleOptions options;
  RunDriver run(options, true, captured.output(Terminal::builtin_mintty()));
  const CheckDescriptor ignored = ignore(check("later", nullptr, "t.cpp", {1, 1}));
  run.begin(3);
  run.finish(completed(kStdin, CheckOutcome::Failed));
  run.finish(completed(ignored, CheckOutcome::Ignored));
  run.finish(completed(kPositional, CheckOutcome::TimeLimitExceeded));
  run.end(milliseconds(10));
  EXPECT_EQ(captured.text,
            "\nrunning 3 tests\n"
            "test stdin_body_accepted ... " +
                red("FAILED") + "\n" + "test later ... " + yellow("ignored") + "\n" +
                "test positional_mangled_body_rejected ... " + red("FAILED (time limit exceeded)") +
                "\n" +
                "\nfailures:\n\nfailures:\n    stdin_body_accepted\n"
                "\nfailures (time limit exceeded):\n"
                "\nfailures (time limit exceeded):\n"
                "    positional_mangled_body_rejected\n"
                "\ntest result: " +
                red("FAILED") +
                ". 0 passed; 2 failed; 1 ignored; 0 measured; 0 filtered out; "
                "finished in 0.01s\n\n");
}

TEST(TerseReport, ColouredCharacters) {
  CapturedOutput captured;
  const ConsoleOptions options = terse_options();
  RunDriver run(options, true, captured.output(Terminal::builtin_mintty()));
  const CheckDescriptor ignored = ignore(check("later", nullptr, "t.cpp", {1, 1}));
  run.begin(3);
  run.finish(completed(kMessageFile, CheckOutcome::Passed));
  run.finish(completed(ignored, CheckOutcome::Ignored));
  run.finish(completed(kStdin, CheckOutcome::Failed));
  EXPECT_EQ(captured.text, "\nrunning 3 tests\n" + green(".") + yellow("i") + " 2/3\n" +
                               "stdin_body_accepted --- " + red("FAILED") + "\n");
}

TEST(ResultsSection, BlocksInArrivalOrderNamesSortedAndOutputDecoded) {
  const CheckDescriptor beta = check("beta", nullptr, "t.cpp", {1, 1});
  const CheckDescriptor alpha = check("alpha", nullptr, "t.cpp", {1, 1});
  const CheckDescriptor upper = check("Zed", nullptr, "t.cpp", {1, 1});
  CapturedOutput captured;
  ConsoleOptions options;
  options.show_output = true;
  RunDriver run(options, true, captured.output());
  run.finish(completed(beta, CheckOutcome::Passed, "from beta\n"));
  run.finish(completed(upper, CheckOutcome::Passed));
  run.finish(completed(alpha, CheckOutcome::Passed, "bad \xff byte"));
  captured.text.clear();
  run.end(milliseconds(0));
  EXPECT_EQ(captured.text,
            "\nsuccesses:\n"
            "\n---- beta stdout ----\nfrom beta\n\n"
            "---- alpha stdout ----\nbad \xEF\xBF\xBD byte\n"
            "\nsuccesses:\n"
            "    Zed\n    alpha\n    beta\n"
            "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");
}

// Output from 64 KiB up is written from where the run state holds it when it
// is well-formed; ill-formed output of any size is decoded with U+FFFD.
TEST(ResultsSection, FailureOutputOfAnySizeIsDecodedLossily) {
  constexpr std::size_t kLarge = 64 * 1024;
  struct Case {
    std::string output;
    std::string shown;
  };
  const std::array cases = {
      Case{std::string(kLarge, 'a'), std::string(kLarge, 'a')},
      Case{std::string(kLarge, 'a') + "\xff tail", std::string(kLarge, 'a') + "\xEF\xBF\xBD tail"},
      Case{"\xe2\x82 " + std::string(kLarge * 2, 'b'),
           "\xEF\xBF\xBD " + std::string(kLarge * 2, 'b')},
      Case{"small \xc0\x80", "small \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    CapturedOutput captured;
    ConsoleOptions options;
    RunDriver run(options, true, captured.output());
    run.finish(completed(kStdin, CheckOutcome::Failed, c.output));
    captured.text.clear();
    run.end(milliseconds(0));
    const std::string block = "\nfailures:\n\n---- stdin_body_accepted stdout ----\n" + c.shown +
                              "\n\nfailures:\n    stdin_body_accepted\n";
    EXPECT_TRUE(captured.text.starts_with(block)) << c.output.size();
  }
}

TEST(ResultsSection, EmptyOutputsGiveTheHeadingTwiceAndTheNames) {
  const struct {
    bool show_output;
    CheckOutcome outcome;
    const char* section;
  } cases[] = {
      {false, CheckOutcome::Failed, "\nfailures:\n\nfailures:\n    stdin_body_accepted\n"},
      {true, CheckOutcome::Passed, "\nsuccesses:\n\nsuccesses:\n    stdin_body_accepted\n"},
  };
  for (const auto& c : cases) {
    CapturedOutput captured;
    ConsoleOptions options;
    options.show_output = c.show_output;
    RunDriver run(options, true, captured.output());
    run.finish(completed(kStdin, c.outcome));
    captured.text.clear();
    run.end(milliseconds(0));
    EXPECT_EQ(captured.text.substr(0, captured.text.find("\ntest result:")), c.section);
  }
}

// A refused write stops the form at once: the error comes back and nothing
// after it is written.
TEST(ConsoleReport, AFailedWriteEndsTheReportWithTheError) {
  for (ConsoleForm format : {ConsoleForm::Pretty, ConsoleForm::Terse}) {
    for (std::size_t fail_from = 0; fail_from < 12; ++fail_from) {
      CapturedOutput captured;
      captured.fail_from = fail_from;
      ConsoleOptions options;
      options.format = format;
      options.show_output = true;
      auto form = make_console_report(options.format, with_workers(options, true),
                                      captured.output(Terminal::builtin_mintty()));
      RunState state;
      state.selected_total = 2;
      const CompletedCheck passed = completed(kMessageFile, CheckOutcome::Passed, "out\n");
      const CompletedCheck failed = completed(kStdin, CheckOutcome::Failed, "report\n");
      state.passed = 1;
      state.failed = 1;
      state.passed_list.push_back({passed.descriptor, passed.captured_output});
      state.failed_list.push_back({failed.descriptor, failed.captured_output});

      std::optional<platform::Error> error;
      auto note = [&](const auto& result) {
        if (!error && !result.has_value()) error = result.error();
        return result.has_value();
      };
      note(form->run_begins(2, std::nullopt)) && note(form->check_finished(passed, state)) &&
          note(form->check_finished(failed, state)) && note(form->run_ends(state));
      ASSERT_TRUE(error.has_value()) << fail_from;
      EXPECT_EQ(error->kind(), platform::ErrorKind::StorageFull);
      EXPECT_EQ(captured.writes, fail_from);
      EXPECT_EQ(captured.attempts, fail_from + 1);
    }
  }
}

}  // namespace
}  // namespace runner
