// The three checks run by the suite itself against stand-in tools, through
// every way of passing and failing.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "suite/home_fixture.hpp"
#include "tests/support/check_names.hpp"
#include "tests/support/suite_child.hpp"

namespace {

using intake_test::EnvList;

constexpr std::string_view kStdin = intake_test::kStdinCheck;
constexpr std::string_view kMessageFile = intake_test::kMessageFileCheck;
constexpr std::string_view kPositional = intake_test::kPositionalCheck;

#ifdef _WIN32
// Held as text because it is spliced into the expected "ExitStatus(ExitStatus(...))" message.
constexpr std::string_view kCrashStatus = "3221225477";
#else
constexpr std::string_view kCrashStatus = "139";  // 128 + SIGSEGV
#endif

// What a finished suite process leaves behind: its exit status, 0 when the checks pass and 101
// when one fails, and its standard output, where the failure reports are looked for.
struct SuiteRun {
  std::uint32_t status;
  std::string out;
};

// Runs the real suite executable as a child process, so that environment changes stay out of this
// test process and a failing check shows up as an exit status rather than a failure here.
SuiteRun run_suite(const std::vector<std::string>& args, EnvList env) {
  intake_test::ChildResult outcome =
      intake_test::run_child(intake_test::program_beside_this_test("new_alarm_intake"), args, env);
  return {outcome.exit_status, outcome.stdout_bytes};
}

// Runs a single check on one thread with the tool lookup pointed at the given program. env is
// taken by value because the variable is appended to it; the caller's list, often a shared test
// parameter, stays unchanged.
SuiteRun run_check(std::string_view check, const std::string& tool, EnvList env) {
  env.emplace_back("INTAKE_TOOL_vesk", tool);
  return run_suite({"--exact", std::string(check), "--test-threads", "1"}, env);
}

// One scripted tool behaviour and the verdict it must lead to. The behaviour variables are set on
// the suite process and reach the tool through it.
struct JudgementCase {
  std::string label;
  std::string check;
  EnvList behaviour;
  // Empty when the check passes.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter instead
// of its raw bytes.
void PrintTo(const JudgementCase& c, std::ostream* os) { *os << c.label; }

class JudgementTest : public ::testing::TestWithParam<JudgementCase> {
 protected:
  void SetUp() override {
    std::string reason = intake_test::lookup_steered_by_environment();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

// An empty message selects the passing branch, which needs status 0 and the "ok" line, and returns
// early. Otherwise the status must be 101 and the report must hold the message in full.
TEST_P(JudgementTest, ReportsExactly) {
  const JudgementCase& c = GetParam();
  SuiteRun run =
      run_check(c.check, intake_test::program_beside_this_test("misbehaving_tool"), c.behaviour);
  if (c.message.empty()) {
    EXPECT_EQ(run.status, 0u) << run.out;
    EXPECT_NE(run.out.find("test " + c.check + " ... ok\n"), std::string::npos) << run.out;
    return;
  }
  EXPECT_EQ(run.status, 101u) << run.out;
  EXPECT_NE(run.out.find("test " + c.check + " ... FAILED\n"), std::string::npos) << run.out;
  // The failure report: "... panicked at <where>:\n<message>\n".
  EXPECT_NE(run.out.find(":\n" + c.message + "\n"), std::string::npos) << run.out;
}

// A std::string rather than a string_view, so that + can join it into the expected messages.
const std::string kScheduled = "NEW-ALARM-SCHEDULED";
const std::string kBody = "stdin reminder body";  // echoed to stderr by the stand-in

// A doubled backslash sends the two characters "\n" to the tool, which writes a real line feed:
// "out\\nline" is expected back as "out\nline". The exit status is judged before the token, so
// exit 1 fails the stdin check even with the token on stderr. Tokens count anywhere in stderr, but
// with matching case and not on stdout. In StdinInvalidUtf8Shown the literal is split before "b"
// because the hex escape would otherwise swallow that letter.
INSTANTIATE_TEST_SUITE_P(
    Checks, JudgementTest,
    ::testing::Values(
        JudgementCase{"StdinScheduled",
                      std::string(kStdin),
                      {{"MISBEHAVE_STDERR", "note: " + kScheduled + " at 10:00\\n"}},
                      ""},
        JudgementCase{"StdinTokenOnlyOnStdout",
                      std::string(kStdin),
                      {{"MISBEHAVE_STDOUT", kScheduled}},
                      "expected scheduled status; stderr=" + kBody},
        JudgementCase{"StdinFailedExitJudgedFirst",
                      std::string(kStdin),
                      {{"MISBEHAVE_EXIT", "1"},
                       {"MISBEHAVE_STDOUT", "out\\nline"},
                       {"MISBEHAVE_STDERR", kScheduled + "\\n"}},
                      "expected success; status=ExitStatus(ExitStatus(1)) stdout=out\nline "
                      "stderr=" +
                          kScheduled + "\n" + kBody},
        JudgementCase{"StdinCrash",
                      std::string(kStdin),
                      {{"MISBEHAVE_CRASH", "1"}},
                      "expected success; status=ExitStatus(ExitStatus(" +
                          std::string(kCrashStatus) + ")) stdout= stderr=" + kBody},
        JudgementCase{
            "StdinInvalidUtf8AroundToken",
            std::string(kStdin),
            {{"MISBEHAVE_STDERR", "\\xff" + kScheduled + "\\xc3"}, {"MISBEHAVE_SKIP_STDIN", "1"}},
            ""},
        JudgementCase{"StdinInvalidUtf8Shown",
                      std::string(kStdin),
                      {{"MISBEHAVE_EXIT", "2"},
                       {"MISBEHAVE_STDERR", "a\\xffb"},
                       {"MISBEHAVE_SKIP_STDIN", "1"}},
                      "expected success; status=ExitStatus(ExitStatus(2)) stdout= "
                      "stderr=a\xEF\xBF\xBD"
                      "b"},
        JudgementCase{"MessageFileScheduled",
                      std::string(kMessageFile),
                      {{"MISBEHAVE_STDERR", kScheduled}},
                      ""},
        JudgementCase{"MessageFileFailedExit",
                      std::string(kMessageFile),
                      {{"MISBEHAVE_EXIT", "3"},
                       {"MISBEHAVE_STDOUT", "ignored"},
                       {"MISBEHAVE_STDERR", kScheduled}},
                      "expected success; status=ExitStatus(ExitStatus(3)) stderr=" + kScheduled},
        JudgementCase{"MessageFileTokenOnlyOnStdout",
                      std::string(kMessageFile),
                      {{"MISBEHAVE_STDOUT", kScheduled}},
                      "expected scheduled status; stderr="},
        JudgementCase{"PositionalSuccessIsWrong",
                      std::string(kPositional),
                      {{"MISBEHAVE_STDERR", "NEW-ALARM-INVALID"}},
                      "expected non-zero exit; stderr=NEW-ALARM-INVALID"},
        JudgementCase{"PositionalMangledToken",
                      std::string(kPositional),
                      {{"MISBEHAVE_EXIT", "2"}, {"MISBEHAVE_STDERR", "error: MSYS-mangled body"}},
                      ""},
        JudgementCase{"PositionalInvalidToken",
                      std::string(kPositional),
                      {{"MISBEHAVE_EXIT", "2"}, {"MISBEHAVE_STDERR", "xNEW-ALARM-INVALIDx"}},
                      ""},
        JudgementCase{"PositionalLowerCaseToken",
                      std::string(kPositional),
                      {{"MISBEHAVE_EXIT", "2"}, {"MISBEHAVE_STDERR", "new-alarm-invalid\\n"}},
                      "expected rejection diagnostic; stderr=new-alarm-invalid\n"},
        JudgementCase{"PositionalSilentFailure",
                      std::string(kPositional),
                      {{"MISBEHAVE_EXIT", "2"}},
                      "expected rejection diagnostic; stderr="}),
    [](const ::testing::TestParamInfo<JudgementCase>& info) { return info.param.label; });

// For tests that need no parameter; it applies the same environment guard as JudgementTest.
class SuiteRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = intake_test::lookup_steered_by_environment();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

TEST_F(SuiteRunTest, ToolThatCannotBeStartedGivesTheLaunchMessage) {
  suite::HomeDir scratch = runner::expect_ok(suite::HomeDir::create());
  std::string not_a_program = platform::join_path(scratch.path(), "tool.txt");
  // A plain text file exists but cannot be executed, so the failure comes from launching the tool
  // and not from looking for it.
  ASSERT_TRUE(platform::write_file(not_a_program, "plain text").has_value());
  SuiteRun run = run_check(kPositional, not_a_program, {});
  EXPECT_EQ(run.status, 101u);
  // The pattern stops before the error number, which differs between platforms.
  EXPECT_NE(run.out.find(":\nspawn vesk: Os { code: "), std::string::npos) << run.out;
}

// A temporary directory in which nothing can be created (it is a file, which
// holds as root too) fails each check with the attempt's path and the error.
TEST_F(SuiteRunTest, UnusableTemporaryDirectoryFailsWithTheAttemptPath) {
  suite::HomeDir scratch = runner::expect_ok(suite::HomeDir::create());
  std::string file = platform::join_path(scratch.path(), "not-a-directory");
  ASSERT_TRUE(platform::write_file(file, "").has_value());
  // TMPDIR is the variable consulted on POSIX systems, TMP and TEMP on Windows; setting all three
  // lets one test serve both. The tool is the reference one, so it gives the check no reason of
  // its own to fail.
  SuiteRun run = run_check(kStdin, intake_test::program_beside_this_test("vesk"),
                           {{"TMPDIR", file}, {"TMP", file}, {"TEMP", file}});
  EXPECT_EQ(run.status, 101u);
  std::string attempt = platform::debug_quote(platform::join_path(file, ".tmp"));
  attempt.pop_back();  // six name characters follow, then the closing quote
  std::string prefix = ":\nunexpected error: Custom { kind: ";
  std::size_t at = run.out.find(prefix);
  ASSERT_NE(at, std::string::npos) << run.out;
  // Skips the ":\n" and takes the rest of that line. The prefix starts after those two characters,
  // so the message begins with "unexpected error".
  std::string message = run.out.substr(at + 2, run.out.find('\n', at + 2) - at - 2);
  std::size_t path_at = message.find(", error: PathError { path: " + attempt);
  ASSERT_NE(path_at, std::string::npos) << message;
  // 27 is the length of ", error: PathError { path: ", and the 6 passes over the random name
  // characters, whose values cannot be predicted. The 17 characters that follow must be the
  // closing quote and the start of the inner error.
  EXPECT_EQ(message.substr(path_at + 27 + attempt.size() + 6, 17), "\", err: Os { code") << message;
  // The three braces close Os, PathError and Custom, which shows that the error is nested as a
  // whole and not cut short.
  EXPECT_TRUE(message.ends_with(" } } }")) << message;
}

// No arguments means no filter, so this covers the complete suite in one process with its default
// threading.
TEST_F(SuiteRunTest, ReferenceToolPassesAllThree) {
  SuiteRun run =
      run_suite({}, {{"INTAKE_TOOL_vesk", intake_test::program_beside_this_test("vesk")}});
  EXPECT_EQ(run.status, 0u) << run.out;
  EXPECT_NE(run.out.find("3 passed; 0 failed"), std::string::npos) << run.out;
}

// What the stand-in reporter wrote from one check's home.
struct HomeReport {
  std::string home, userprofile, qrn_home, stdin_text;
  std::vector<std::string> args, entries;
};

// Rebuilds the reports from the suite's output, line by line. A "home=" line opens a report and
// later lines belong to the newest one, so the output of different checks must not be interleaved.
// Lines before the first report and lines with unknown keys are ignored.
std::vector<HomeReport> parse_reports(const std::string& out) {
  std::vector<HomeReport> reports;
  std::istringstream lines(out);
  std::string line;
  // Captures line by reference, so it also sees the text after the trimming below. It cuts off
  // key.size() characters without checking them, which is why each call follows a starts_with test
  // for the same key.
  auto value = [&line](std::string_view key) { return line.substr(key.size()); };
  while (std::getline(lines, line)) {
    std::size_t home_at = line.find("home=");
    // The failure message puts the tool's first line right behind "stderr=", as in "expected
    // scheduled status; stderr=home=/x". Cutting the line down to "home=/x" lets the test below
    // recognise it.
    if (home_at != std::string::npos && line.find("stderr=home=") != std::string::npos) {
      line = line.substr(home_at);
    }
    // Matching at the start of the line keeps "qrn_home=" from opening a report of its own.
    if (line.starts_with("home=")) {
      reports.emplace_back();
      reports.back().home = value("home=");
    }
    if (reports.empty()) continue;
    HomeReport& r = reports.back();
    if (line.starts_with("userprofile=")) r.userprofile = value("userprofile=");
    if (line.starts_with("qrn_home=")) r.qrn_home = value("qrn_home=");
    if (line.starts_with("arg=")) r.args.push_back(value("arg="));
    if (line.starts_with("stdin=")) r.stdin_text = value("stdin=");
    if (line.starts_with("entry=")) r.entries.push_back(value("entry="));
  }
  return reports;
}

// Three checks at once: each has a home of its own, laid out alike, and each
// home is gone when the suite ends (the checks fail, so this is the failure
// path of the release too).
TEST_F(SuiteRunTest, ChecksRunningTogetherEachSeeOnlyTheirOwnHome) {
  SuiteRun run =
      run_suite({"--test-threads", "3"},
                {{"INTAKE_TOOL_vesk", intake_test::program_beside_this_test("home_reporter")}});
  EXPECT_EQ(run.status, 101u);
  std::vector<HomeReport> reports = parse_reports(run.out);
  ASSERT_EQ(reports.size(), 3u) << run.out;

  // A file entry is its path, a space and its size in bytes, while directories carry no size. The
  // settings size is computed because the text depends on the tool path fixed at build time.
  std::string settings = ".claude/settings.json " +
                         std::to_string(suite::settings_text(suite::build_time_tool_path()).size());
  std::set<std::string> homes;
  for (const HomeReport& r : reports) {
    homes.insert(r.home);
    EXPECT_EQ(r.userprofile, r.home);
    EXPECT_EQ(r.qrn_home, platform::join_path(r.home, "qrn"));
    // Has to be an ASSERT: with fewer than three arguments, begin() + 3 below would run past the
    // end.
    ASSERT_GE(r.args.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(r.args.begin(), r.args.begin() + 3),
              (std::vector<std::string>{"new-alarm", "test-id", "+1h"}));
    std::vector<std::string> expected = {".claude", ".claude/LIVE_AGENT_IDS.json 25", settings,
                                         "marker 4"};
    // Reports arrive in no fixed order, so the arguments after the common three tell which check
    // wrote this one: none for stdin, "--message-file" for the message file, otherwise the
    // positional body.
    std::vector<std::string> extra(r.args.begin() + 3, r.args.end());
    if (extra.empty()) {
      EXPECT_EQ(r.stdin_text, "stdin reminder body");
    } else if (extra[0] == "--message-file") {
      EXPECT_EQ(extra, (std::vector<std::string>{"--message-file",
                                                 platform::join_path(r.home, "msg.txt")}));
      EXPECT_EQ(r.stdin_text, "");
      expected.push_back("msg.txt 19");
    } else {
      // The body contains spaces yet must arrive as a single argument after "--", which shows that
      // it was neither split nor altered on the way to the tool.
      EXPECT_EQ(extra, (std::vector<std::string>{"--", "C:/Program Files/Git/gsd-plan-phase 19"}));
      EXPECT_EQ(r.stdin_text, "");
    }
    expected.push_back("qrn");
    // r.entries is compared as received, so the reporter has to list its entries in this same
    // ascending byte order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(r.entries, expected) << r.home;
    // The suite process has already ended here, so a path that still has a file type means its
    // home was not removed.
    EXPECT_FALSE(platform::file_type(r.home).has_value()) << r.home << " was left behind";
  }
  // A set drops duplicates, so two checks sharing one home would leave fewer than three entries.
  EXPECT_EQ(homes.size(), 3u);
}

}  // namespace
