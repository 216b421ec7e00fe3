// Whole runner processes (a small runner of our own, and the suite): help, refusals, listings, log
// files and abrupt ends at start-up, as exit status and the bytes on both streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "help_golden.hpp"
#include "platform/filesystem.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/environment_scope.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

using intake_test::ChildResult;
using intake_test::run_child;

using intake_test::EnvironmentScope;

// These overrides open the gate for the development-only options. The variable is set to an empty
// value, and the cases below that pass it get their -Z options accepted, while the refusal cases
// without it are turned away.
const std::vector<platform::EnvOverride> kGateOpen = {{"INTAKE_DEV_BUILD", ""}};

// GoogleTest builds a new fixture object for every test, so the cleaned environment is set up
// before each test body and undone after it, and no test depends on what an earlier one left
// behind.
class RunnerProcess : public testing::Test {
 protected:
  // Overrides are given per call and apply to the child alone, so a loop over cases can use a
  // different environment each time. With none given, the development gate stays closed.
  ChildResult run(const std::vector<std::string>& args,
                  const std::vector<platform::EnvOverride>& env = {}) {
    return run_child(program_, args, env);
  }

  // The child inherits this process's environment: no runner variable of the
  // caller may leak into it.
  EnvironmentScope clean_environment_;
  // The table in this program decides the numbers used below: four tests and one benchmark, of
  // which one test is ignored and one is expected to fail.
  std::string program_ = intake_test::program_beside_this_test("frontend_runner");
};

// The help is the same for every runner executable; the usage line names the
// program as it was started.
class GoldenHelp : public testing::TestWithParam<const char*> {
 protected:
  EnvironmentScope clean_environment_;
};

// The expected text is built from the same path string that starts the child, because the usage
// line repeats that path.
TEST_P(GoldenHelp, IsTheGoldenTextOnStdout) {
  const std::string program = intake_test::program_beside_this_test(GetParam());
  for (const char* help : {"--help", "-h", "--h"}) {
    // The invalid colour value comes first on purpose: a request for help is answered with status
    // 0 before that value is judged. An unknown option is different, as the refusal cases below
    // show: it fails even next to --help.
    const auto result = run_child(program, {"--color=bogus", help}, {});
    EXPECT_EQ(result.exit_status, 0u) << help << result.stderr_bytes;
    EXPECT_EQ(result.stdout_bytes, frontend_test::expected_help(program)) << help;
    EXPECT_EQ(result.stderr_bytes, "") << help;
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, GoldenHelp,
                         testing::Values("frontend_runner", "new_alarm_intake"));

TEST(SuiteListing, ThreeChecksInNameOrder) {
  EnvironmentScope clean_environment;
  const auto result =
      run_child(intake_test::program_beside_this_test("new_alarm_intake"), {"--list"}, {});
  EXPECT_EQ(result.exit_status, 0u) << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes,
            "message_file_body_accepted: test\n"
            "positional_mangled_body_rejected: test\n"
            "stdin_body_accepted: test\n"
            "\n"
            "3 tests, 0 benchmarks\n");
}

// Shuffling is on and a seed is given: the run uses and reports that seed
// rather than one from the clock, and runs the checks in that seed's order.
TEST(ShuffledSuiteRun, AGivenSeedWinsOverTheClock) {
  EnvironmentScope clean_environment;
  // The cases give the shuffle switch and the seed first both as arguments, then split between
  // argument and variable, then both as variables. All three must lead to the same run.
  struct Case {
    std::vector<std::string> args;
    std::vector<platform::EnvOverride> env;
  };
  for (const Case& c : {
           Case{{"--shuffle", "--shuffle-seed", "5"}, {}},
           Case{{"--shuffle-seed", "5"}, {{"INTAKE_SHUFFLE", "1"}}},
           Case{{}, {{"INTAKE_SHUFFLE", "1"}, {"INTAKE_SHUFFLE_SEED", "5"}}},
       }) {
    // One worker keeps the result lines in the order in which the checks were started. With more
    // workers a check could finish ahead of an earlier one, and the fixed text below would not
    // hold.
    std::vector<std::string> args = {"-Zunstable-options", "--test-threads", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The gate variables are copied first and the case's own added after them, since every case
    // passes -Zunstable-options and would be refused without the gate.
    std::vector<platform::EnvOverride> env = kGateOpen;
    env.insert(env.end(), c.env.begin(), c.env.end());
    const auto result =
        run_child(intake_test::program_beside_this_test("new_alarm_intake"), args, env);
    EXPECT_EQ(result.exit_status, 0u) << testing::PrintToString(args) << result.stderr_bytes;
    // The comparison stops at the newline before the summary line. Output ending in "ok\n\ntest
    // result: " is cut after the first newline, which is why the expected text still ends in one.
    // If no summary were printed, find would give npos and the whole output would be compared.
    EXPECT_EQ(result.stdout_bytes.substr(0, result.stdout_bytes.find("\ntest result: ")),
              "\nrunning 3 tests (shuffle seed: 5)\n"
              "test positional_mangled_body_rejected ... ok\n"
              "test stdin_body_accepted ... ok\n"
              "test message_file_body_accepted ... ok\n")
        << testing::PrintToString(args);
  }
}

TEST_F(RunnerProcess, RefusalsGoToStderrWithStatus101) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An unknown option wins over --help, and zero workers is an error rather than a request for a
  // default. The last two cases rely on the closed gate: one asks for the -Z option itself, the
  // other for a format that needs it.
  for (const Case& c : {
           Case{{"--help", "--bogus"}, "error: Unrecognized option: 'bogus'\n"},
           Case{{"--test-threads", "0"}, "error: argument for --test-threads must not be 0\n"},
           Case{{"-Z", "unstable-options", "--list"},
                "error: the option `Z` is only accepted on development builds of the toolchain\n"},
           Case{{"--list", "--format", "json"},
                "error: The \"json\" format is only accepted on development builds of the "
                "toolchain, with `-Z unstable-options`\n"},
       }) {
    const auto result = run(c.args);
    EXPECT_EQ(result.exit_status, 101u) << c.args.front();
    EXPECT_EQ(result.stderr_bytes, c.err);
    EXPECT_EQ(result.stdout_bytes, "");
  }
}

TEST_F(RunnerProcess, Listings) {
  // Both the ignored test and the one expected to fail are listed as plain tests. The bytes c3 a9
  // are the UTF-8 form of an accented e; the underscore after them is no hex digit, so the escape
  // ends where it should.
  const std::string all =
      "alpha_passes: test\n"
      "beta_ignored: test\n"
      "caf\xc3\xa9_says_hello: test\n"
      "delta_bench: benchmark\n"
      "epsilon_should_fail: test\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<platform::EnvOverride> env;
    std::string out;
  };
  // With -q the blank line and the totals disappear, and the junit format gives the same plain
  // listing as the default. When nothing matches, the totals come without the blank line. A count
  // of one takes the singular, as in "1 benchmark", while zero takes the plural.
  for (const Case& c : {
           Case{{"--list"}, {}, all + "\n4 tests, 1 benchmark\n"},
           Case{{"--list", "-q"}, {}, all},
           Case{{"--list", "-Zunstable-options", "--format=junit"},
                kGateOpen,
                all + "\n4 tests, 1 benchmark\n"},
           Case{{"--list", "alpha"}, {}, "alpha_passes: test\n\n1 test, 0 benchmarks\n"},
           // Non-ASCII filters reach the runner intact on every platform.
           Case{{"--list", "--exact", "caf\xc3\xa9_says_hello"},
                {},
                "caf\xc3\xa9_says_hello: test\n\n1 test, 0 benchmarks\n"},
           Case{{"--list", "--ignored"}, {}, "beta_ignored: test\n\n1 test, 0 benchmarks\n"},
           Case{{"--list", "nothing_matches"}, {}, "0 tests, 0 benchmarks\n"},
           // The listing never reads the worker-count variable.
           Case{{"--list", "alpha"},
                {{"INTAKE_TEST_THREADS", "0"}},
                "alpha_passes: test\n\n1 test, 0 benchmarks\n"},
       }) {
    const auto result = run(c.args, c.env);
    EXPECT_EQ(result.exit_status, 0u) << testing::PrintToString(c.args) << result.stderr_bytes;
    EXPECT_EQ(result.stdout_bytes, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(result.stderr_bytes, "");
  }
}

// A final newline does not produce an extra empty line: "a\nb\n" gives "a" and "b", because the
// loop stops once the position reaches the size. Empty lines in the middle are kept, and empty
// text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // For a last line without a newline, end is npos and the count becomes huge; substr limits it
    // to the rest of the text.
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST_F(RunnerProcess, JsonListingIsDiscoveryLines) {
  const auto result = run({"--list", "-Zunstable-options", "--format", "json"}, kGateOpen);
  EXPECT_EQ(result.exit_status, 0u) << result.stderr_bytes;
  ASSERT_TRUE(result.stdout_bytes.ends_with("\n"));
  const auto lines = lines_of(result.stdout_bytes);
  // Seven lines are one opening suite event, five entries and one closing event, so entry i of the
  // table is at lines[i + 1]. The assertion has to stop the test here, because the checks below
  // index up to lines[6].
  ASSERT_EQ(lines.size(), 7u) << result.stdout_bytes;
  EXPECT_EQ(lines[0], "{ \"type\": \"suite\", \"event\": \"discovery\" }");
  // Only the start of the object is compared; the fields after ignore_message are left open.
  EXPECT_TRUE(lines[1].starts_with(
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"alpha_passes\", "
      "\"ignore\": false, \"ignore_message\": \"\", "))
      << lines[1];
  EXPECT_NE(
      lines[2].find("\"name\": \"beta_ignored\", \"ignore\": true, \"ignore_message\": \"slow\""),
      std::string::npos)
      << lines[2];
  EXPECT_TRUE(
      lines[4].starts_with("{ \"type\": \"benchmark\", \"event\": \"discovered\", "
                           "\"name\": \"delta_bench\""))
      << lines[4];
  // The total is 4 + 1 = 5, and the ignored one is beta_ignored, which is also part of the 4
  // tests.
  EXPECT_EQ(lines[6],
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 4, \"benchmarks\": 1, "
            "\"total\": 5, \"ignored\": 1 }");
  // --include-ignored clears the flag, so nothing listed counts as ignored.
  const auto included =
      run({"--list", "-Zunstable-options", "--format=json", "--include-ignored"}, kGateOpen);
  EXPECT_TRUE(included.stdout_bytes.ends_with("\"total\": 5, \"ignored\": 0 }\n"))
      << included.stdout_bytes;
}

class LogFileListing : public RunnerProcess {
 protected:
  intake_test::ScratchDirectory scratch_{"frontend-listing-test"};
};

TEST_F(LogFileListing, WarnsOnTheSameLineAndWritesKindAndName) {
  const std::string log = scratch_.at("list.log");
  // The file is filled beforehand so that a runner which appended instead of replacing would fail
  // the content check at the end.
  ASSERT_TRUE(platform::write_file(log, "old contents that must go\n").has_value());
  // Two filters select the union of their matches, here one test and one benchmark, so both kinds
  // of line reach the log.
  const auto result = run({"--logfile", log, "--list", "alpha", "bench"});
  EXPECT_EQ(result.exit_status, 0u) << result.stderr_bytes;
  // The warning has no newline of its own, so the first listed entry follows it directly.
  EXPECT_EQ(result.stdout_bytes,
            "warning: `--logfile` is deprecatedalpha_passes: test\n"
            "delta_bench: benchmark\n"
            "\n1 test, 1 benchmark\n");
  // Binary mode keeps line endings as written, so a carriage return in the log would show as a
  // difference.
  std::ifstream file(log, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  EXPECT_EQ(contents.str(), "test alpha_passes\nbenchmark delta_bench\n");
}

TEST_F(LogFileListing, UncreatableLogFileIsAnIoError) {
  // The parent directory is never created, so opening the log must fail with NotFound.
  const std::string log = platform::join_path(scratch_.at("missing"), "l.log");
  const auto result = run({"--logfile", log, "--list"});
  EXPECT_EQ(result.exit_status, 101u);
  // The warning is already on stdout when the failure occurs, but no entry has been listed.
  EXPECT_EQ(result.stdout_bytes, "warning: `--logfile` is deprecated");
  // The start, the error kind and the end are checked separately, which leaves the remaining
  // detail of the error free to differ.
  EXPECT_TRUE(result.stderr_bytes.starts_with("error: io error when listing tests: "))
      << result.stderr_bytes;
  EXPECT_NE(result.stderr_bytes.find("kind: NotFound"), std::string::npos) << result.stderr_bytes;
  EXPECT_TRUE(result.stderr_bytes.ends_with(" }\n")) << result.stderr_bytes;
}

TEST_F(RunnerProcess, MalformedVariablesEndTheMainThreadAbruptly) {
  struct Case {
    std::vector<std::string> args;
    std::vector<platform::EnvOverride> env;
    std::string message;
  };
  for (const Case& c : {
           Case{{"-Zunstable-options", "--report-time"},
                {{"INTAKE_DEV_BUILD", ""}, {"INTAKE_TIME_INTEGRATION", "200,100"}},
                "Test execution warn time should be less or equal to the critical time"},
           Case{{},
                {{"INTAKE_TEST_THREADS", "four"}},
                "INTAKE_TEST_THREADS is `four`, should be a positive integer."},
           Case{{"-Zunstable-options"},
                {{"INTAKE_DEV_BUILD", ""}, {"INTAKE_SHUFFLE_SEED", "x"}},
                "INTAKE_SHUFFLE_SEED is `x`, should be a number."},
       }) {
    const auto result = run(c.args, c.env);
    EXPECT_EQ(result.exit_status, 101u) << c.message;
    EXPECT_TRUE(result.stderr_bytes.starts_with("\nthread 'main' (")) << result.stderr_bytes;
    EXPECT_NE(result.stderr_bytes.find(") panicked at "), std::string::npos) << result.stderr_bytes;
    EXPECT_NE(result.stderr_bytes.find(":\n" + c.message + "\n"), std::string::npos)
        << result.stderr_bytes;
    EXPECT_EQ(result.stdout_bytes, "");
  }
}

// A malformed tool limit is refused before anything runs, as a malformed
// Bazel variable is; help is still shown.
TEST_F(RunnerProcess, MalformedToolLimitsAreRefused) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"INTAKE_TOOL_TIMEOUT", "soon"}, {"INTAKE_TOOL_OUTPUT_MIB", "0"}}) {
    const auto refused = run({}, {{name, value}});
    EXPECT_EQ(refused.exit_status, 101u) << name;
    EXPECT_EQ(refused.stdout_bytes, "");
    EXPECT_TRUE(refused.stderr_bytes.starts_with("error: " + name + " is `" + value + "`, should"))
        << refused.stderr_bytes;
    EXPECT_TRUE(refused.stderr_bytes.ends_with(".\n")) << refused.stderr_bytes;
    EXPECT_EQ(std::count(refused.stderr_bytes.begin(), refused.stderr_bytes.end(), '\n'), 1);
    const auto help = run({"--help"}, {{name, value}});
    EXPECT_EQ(help.exit_status, 0u) << name;
  }
}

#ifndef _WIN32
TEST_F(RunnerProcess, ArgumentThatIsNotTextEndsAtStartUp) {
  const auto result = run({"--list", "bad\xff"});
  EXPECT_EQ(result.exit_status, 101u);
  EXPECT_NE(result.stderr_bytes.find("\nunexpected error: \"bad\\xff\"\n"), std::string::npos)
      << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes, "");
}
#endif

}  // namespace
