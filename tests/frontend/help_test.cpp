/*
 * Compares the runner's generated help with the expected text in two ways. The whole text must
 * equal the golden copy for two program names, and chosen excerpts must occur in it with their
 * exact spacing. The excerpts are written out here apart from the golden copy, so a layout change
 * that is also made there still fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "help_golden.hpp"
#include "runner/src/options.hpp"

namespace {

TEST(HelpText, MatchesTheGolden) {
  EXPECT_EQ(runner::help_text("new_alarm_intake.exe"),
            frontend_test::expected_help("new_alarm_intake.exe"));
  // A second name shows that the usage line takes its argument and not a fixed program name.
  EXPECT_EQ(runner::help_text("..."), frontend_test::expected_help("..."));
}

// Rows whose layout is fixed independently of our wording: long rows break
// before the description and keep their trailing space, short ones pad to
// column 24, descriptions wrap at 54 characters, internal spacing collapses.
TEST(HelpText, RowLayout) {
  const std::string help = runner::help_text("new_alarm_intake.exe");
  // Each excerpt is searched for by itself, so their order in the help isn't checked, but line
  // breaks and padding inside one must match exactly.
  for (std::string_view excerpt : {
           "Usage: new_alarm_intake.exe [OPTIONS] [FILTERS...]\n"
           "\n"
           "Options:\n"
           "        --include-ignored \n"
           "                        Run ignored and not ignored tests\n"
           "        --ignored       Run only ignored tests\n",
           "    -h, --help          Display this message\n"
           "        --logfile PATH  Write logs to the specified file (deprecated)\n"
           "        --no-capture    don't capture stdout/stderr of each task, allow\n"
           "                        printing directly\n"
           "        --test-threads n_threads\n"
           "                        Number of threads used for running tests in parallel\n"
           "        --skip FILTER   Skip tests whose names contain FILTER (this flag can\n"
           "                        be used multiple times)\n"
           "    -q, --quiet         Display one character per test instead of one line.\n"
           "                        Alias to --format=terse\n",
           "        --color auto|always|never\n"
           "                        Configure coloring of output:\n"
           "                        auto = colorize if stdout is a tty and tests are run\n"
           "                        on serially (default);\n"
           "                        always = always colorize output;\n"
           "                        never = never colorize output;\n",
           "\n    -Z unstable-options Enable",
           "generator with SEED\n\n\nThe FILTER string",
           "Logging is not captured by default.\n\nTest Attributes:\n\n    `runner::check(...)`",
           "normal test runs. Running with --ignored or --include-ignored will run\n"
           "                                 these tests.\n",
       }) {
    // An expectation rather than an assertion, so one run reports all the excerpts that are
    // absent.
    EXPECT_NE(help.find(excerpt), std::string::npos) << excerpt;
  }
  // The parser accepts --nocapture as well, but the help shows only the hyphenated spelling, which
  // this search doesn't match.
  EXPECT_EQ(help.find("nocapture"), std::string::npos);
  // Nothing may follow the last attribute, not even a blank line.
  EXPECT_TRUE(help.ends_with("these tests.\n"));
}

}  // namespace
