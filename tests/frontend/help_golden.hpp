// The help text after its usage line, byte for byte. The runner's rows,
// closing paragraphs and attribute block are user-visible: a change here is a
// change of the command line's contract.
#pragma once

#include <string>
#include <string_view>

namespace frontend_test {

// The raw literal starts right after its opening parenthesis, so the text begins with two line
// breaks: the first ends the usage line and the second leaves the blank line above Options. Spaces
// at line ends belong to the text. Rows too long for column 24 end in a space when the option
// takes no argument, as --include-ignored does, and have none when a hint such as n_threads
// follows. An editor that strips trailing blanks would therefore break the comparison. The closing
// delimiter stands on its own line, which gives the text its single final line break.
inline constexpr std::string_view kHelpAfterUsage = R"golden(

Options:
        --include-ignored 
                        Run ignored and not ignored tests
        --ignored       Run only ignored tests
        --force-run-in-process 
                        Run tests inside the runner's own process even when
                        the build aborts, rather than unwinds, on an abrupt
                        end
        --exclude-should-panic 
                        Leave out tests that are marked as expected to end
                        abruptly
        --test          Run tests and not benchmarks
        --bench         Run benchmarks instead of tests
        --list          List all tests and benchmarks
        --fail-fast     Don't start new tests after the first failure
    -h, --help          Display this message
        --logfile PATH  Write logs to the specified file (deprecated)
        --no-capture    don't capture stdout/stderr of each task, allow
                        printing directly
        --test-threads n_threads
                        Number of threads used for running tests in parallel
        --skip FILTER   Skip tests whose names contain FILTER (this flag can
                        be used multiple times)
    -q, --quiet         Display one character per test instead of one line.
                        Alias to --format=terse
        --exact         Exactly match filters rather than by substring
        --color auto|always|never
                        Configure coloring of output:
                        auto = colorize if stdout is a tty and tests are run
                        on serially (default);
                        always = always colorize output;
                        never = never colorize output;
        --format pretty|terse|json|junit
                        Configure formatting of output:
                        pretty = Print verbose output;
                        terse = Display one character per test;
                        json = Output a json document;
                        junit = Output a JUnit document
        --show-output   Show captured stdout of successful tests
    -Z unstable-options Enable the flags of development builds:
                        unstable-options = Allow use of experimental features
        --report-time   Show execution time of each test.
                        Threshold values for colored output are read from the
                        `INTAKE_TIME_UNIT`, `INTAKE_TIME_INTEGRATION` and
                        `INTAKE_TIME_DOCTEST` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        Durations must be specified in milliseconds, e.g.
                        `500,2000` means that the warn time
                        is 0.5 seconds, and the critical time is 2 seconds.
                        Not available for --format=terse
        --ensure-time   Treat excess of the test execution time limit as
                        error.
                        Threshold values for this option can be configured via
                        `INTAKE_TIME_UNIT`, `INTAKE_TIME_INTEGRATION` and
                        `INTAKE_TIME_DOCTEST` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        `CRITICAL_TIME` here means the limit that should not
                        be exceeded by test.
        --shuffle       Run tests in random order
        --shuffle-seed SEED
                        Run tests in random order; seed the random number
                        generator with SEED


The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order. Pass the generated "shuffle seed" to
--shuffle-seed to run the tests in the same order again. Note that
--shuffle and --shuffle-seed do not affect whether the tests are run in
parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag to a value other than "0".
Logging is not captured by default.

Test Attributes:

    `runner::check(...)`       - Declares a check function, which the runner runs as a
                                 test. The function takes no arguments.
    `runner::benchmark(...)`   - Declares a benchmark function. The function takes one
                                 argument, the benchmark timer.
    `runner::should_fail(...)` - Marks a check that passes only if it ends abruptly,
                                 by a failed assertion or an explicit runner::fail.
                                 An optional text must then occur in the failure message.
    `runner::ignore(...)`      - Marks a check that the runner leaves out of
                                 normal test runs. Running with --ignored or --include-ignored will run
                                 these tests.
)golden";

// Builds the whole expected help for one program name, which goes into the usage line unchanged:
// no path is cut off and no suffix is removed. For "..." the result starts with "Usage: ...
// [OPTIONS] [FILTERS...]", then comes the fixed text. The name occurs nowhere else, so two results
// for different names differ in their first line only. The function is inline because it is
// defined in a header, which more than one source file may include.
inline std::string expected_help(std::string_view program) {
  // No line break is added after the filters, because kHelpAfterUsage brings its own; one more
  // here would put a second blank line above the options. Both views are copied into strings
  // first, since a string and a string_view can't be joined with a plus sign.
  return "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]" +
         std::string(kHelpAfterUsage);
}

}  // namespace frontend_test
