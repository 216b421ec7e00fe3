// Replay scripts run for real: each is written into a folder holding a copy
// of home and the input files, started through the shell (POSIX) or the
// command interpreter (Windows), and judged by what the fixture tools beside
// this test received.
#include "suite/src/replay_script.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "suite/tool_launcher.hpp"
#include "tests/support/argv_echo_framing.hpp"
#include "tests/support/suite_child.hpp"

namespace {

using intake_test::framed;
using intake_test::program_beside_this_test;
using suite::ReplayRun;

#ifdef _WIN32
constexpr std::string_view kScriptName = "replay.cmd";
// A blank, and an ampersand, which the interpreter acts on outside quotes.
constexpr std::string_view kFolderName = "replay dir & co \xC3\xA9";
const std::string kOriginalHome = "C:\\users\\tester\\Temp\\.tmpR3play";
constexpr std::string_view kRefusalStart =
    "replay.cmd: run 2 cannot be replayed by the command interpreter: ";
constexpr std::string_view kLineEnd = "\r\n";
std::string script_for(std::span<const ReplayRun> runs) {
  return suite::replay_cmd(runs, kOriginalHome);
}
#else
constexpr std::string_view kScriptName = "replay.sh";
constexpr std::string_view kFolderName = "replay dir 'q' $x \xC3\xA9";
const std::string kOriginalHome = "/tmp/.tmpR3play";
constexpr std::string_view kRefusalStart = "replay.sh: run 2 cannot be replayed: ";
constexpr std::string_view kLineEnd = "\n";
std::string script_for(std::span<const ReplayRun> runs) {
  return suite::replay_sh(runs, kOriginalHome);
}
#endif

// Where a word stands: as it is, under the original home (the script names
// the copy instead), or after home's text without a separator (left alone).
enum class Place { Literal, UnderHome, BesideHome };

struct WordCase {
  const char* what;
  Place place;
  std::string text;      // after the original home unless Literal
  const char* cmd_flaw;  // why replay.cmd refuses the word; nullptr when it does not
};

const std::vector<WordCase>& word_cases() {
  static const std::vector<WordCase> cases{
      {"plain", Place::Literal, "plain", nullptr},
      {"blanks", Place::Literal, " two  blanks ", nullptr},
      {"a tab", Place::Literal, "a\tb", nullptr},
      {"empty", Place::Literal, "", nullptr},
      {"single quotes", Place::Literal, "it's 'quoted'", nullptr},
      {"a lone single quote", Place::Literal, "'", nullptr},
      {"backslashes", Place::Literal, "a\\b\\\\c", nullptr},
      {"a trailing backslash", Place::Literal, "dir\\", nullptr},
      {"a blank and trailing backslashes", Place::Literal, "a b\\\\", nullptr},
      {"dollar signs", Place::Literal, "$HOME ${HOME} $", nullptr},
      {"backticks", Place::Literal, "`id`", nullptr},
      {"an option with equals, comma, semicolon", Place::Literal, "--file=a,b;c", nullptr},
      {"pattern characters", Place::Literal, "*?[a]~", nullptr},
      {"equal to home", Place::UnderHome, "", nullptr},
      {"under home", Place::UnderHome, "/messages/a b.txt", nullptr},
#ifdef _WIN32
      {"under home, backslashes", Place::UnderHome, "\\messages\\a b.txt", nullptr},
      {"under home, a trailing backslash", Place::UnderHome, "\\dir\\", nullptr},
      {"under home, blank, trailing backslashes", Place::UnderHome, "\\a b\\\\", nullptr},
#endif
      {"home's text without a separator", Place::BesideHome, "-old", nullptr},
      {"home's text and more", Place::BesideHome, "x/y", nullptr},
      {"double quotes", Place::Literal, "say \"hi\"", "holds a double quote"},
      {"a double quote after backslashes", Place::Literal, "a\\\"b", "holds a double quote"},
      {"command substitution", Place::Literal, "$(id)", "holds an opening parenthesis"},
      {"a percent sign", Place::Literal, "%PATH%", "holds a percent sign"},
      {"exclamation marks", Place::Literal, "!v!", "holds an exclamation mark"},
      {"a caret", Place::Literal, "a^b", "holds a caret"},
      {"an ampersand", Place::Literal, "a&b", "holds an ampersand"},
      {"a vertical bar", Place::Literal, "a|b", "holds a vertical bar"},
      {"a less-than sign", Place::Literal, "a<b", "holds a less-than sign"},
      {"a greater-than sign", Place::Literal, "a>b", "holds a greater-than sign"},
      {"an opening parenthesis", Place::Literal, "(x", "holds an opening parenthesis"},
      {"a closing parenthesis", Place::Literal, "x)", "holds a closing parenthesis"},
      {"a carriage return", Place::Literal, "a\rb", "holds a carriage return"},
      {"a line feed", Place::Literal, "line\nend\n", "holds a line feed"},
      {"letters outside ASCII", Place::Literal, "caf\xC3\xA9 \xE6\x97\xA5",
       "holds a character outside ASCII"},
      {"under home, an ampersand", Place::UnderHome, "/a&b", "holds an ampersand"},
  };
  return cases;
}

bool writable(const WordCase& c) {
#ifdef _WIN32
  return c.cmd_flaw == nullptr;
#else
  (void)c;
  return true;
#endif
}

std::string given(const WordCase& c) {
  return c.place == Place::Literal ? c.text : kOriginalHome + c.text;
}

// A variable a run sets, and where its value stands.
struct VarCase {
  std::string name;
  Place place;
  std::string value;
};

const std::vector<VarCase> kVarCases{
    {"REPLAY_PLAIN", Place::Literal, "a b 'c' $d `e` \\"},
    {"REPLAY_INTO_HOME", Place::UnderHome, "/config dir"},
    {"REPLAY_HOME_ITSELF", Place::UnderHome, ""},
    {"REPLAY_BESIDE_HOME", Place::BesideHome, "2"},
    {"ARGV_ECHO_ENV", Place::Literal, "1"},
};

std::filesystem::path as_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

class ReplayScript : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace(runner::expect_ok(suite::HomeDir::create()));
    folder_ = platform::join_path(scratch_->path(), kFolderName);
    runner::expect_ok(platform::create_directory(folder_));
    runner::expect_ok(platform::create_directory(copy_home()));
  }

  std::string copy_home() const { return platform::join_path(folder_, "home"); }

  std::string expected(Place place, const std::string& text) const {
    switch (place) {
      case Place::Literal:
        return text;
      case Place::UnderHome:
        return copy_home() + text;
      case Place::BesideHome:
        return kOriginalHome + text;
    }
    return {};
  }

  void write_beside(std::string_view name, std::string_view bytes) const {
    runner::expect_ok(platform::write_file(platform::join_path(folder_, name), bytes));
  }

  // Writes the script beside the copy of home and runs it with input of
  // its own, which no run may read: each has its file or nothing.
  suite::ToolOutcome run_script(std::span<const ReplayRun> runs,
                                std::span<const platform::EnvOverride> env = {}) const {
    const std::string path = platform::join_path(folder_, kScriptName);
    runner::expect_ok(platform::write_file(path, script_for(runs)));
#ifdef _WIN32
    // The launcher starts a command script through the command interpreter.
    suite::ToolCommand command(path);
#else
    suite::ToolCommand command("/bin/sh");
    command.add_arg(path);
#endif
    command.set_stdin("input of the script itself\n");
    for (const platform::EnvOverride& var : env) command.set_env(var.name, var.value);
    return runner::expect_ok(suite::run_tool(command));
  }

  std::optional<suite::HomeDir> scratch_;
  std::string folder_;
};

TEST_F(ReplayScript, ToolsGetTheWordsEnvironmentAndInputOfTheirRuns) {
  ReplayRun echo{program_beside_this_test("argv_echo"), {}, {}, std::nullopt};
  std::vector<std::string> want_args;
  for (const WordCase& c : word_cases()) {
    if (!writable(c)) continue;
    echo.args.push_back(given(c));
    want_args.push_back(expected(c.place, c.text));
  }
  for (const VarCase& v : kVarCases) {
    echo.env.push_back({v.name, v.place == Place::Literal ? v.value : kOriginalHome + v.value});
  }
  const std::string input("two lines\nof input\r\n\0\xFF end", 25);
  write_beside("run-2.stdin", input);
  const ReplayRun fail_with_input{
      program_beside_this_test("misbehaving_tool"), {}, {{"MISBEHAVE_EXIT", "3"}}, "run-2.stdin"};
  const std::vector<ReplayRun> runs{echo, fail_with_input};

  const suite::ToolOutcome outcome = run_script(runs);

  EXPECT_EQ(outcome.exit_status, 3u) << outcome.stderr_bytes;
  const std::vector<std::string> got_args = framed(outcome.stdout_bytes, 'A');
  ASSERT_EQ(got_args.size(), want_args.size()) << outcome.stdout_bytes << outcome.stderr_bytes;
  std::size_t at = 0;
  for (const WordCase& c : word_cases()) {
    if (writable(c)) {
      EXPECT_EQ(got_args[at], want_args[at]) << c.what;
      ++at;
    }
  }
  const std::vector<std::string> got_env = framed(outcome.stdout_bytes, 'E');
  for (const VarCase& v : kVarCases) {
    const std::string entry = v.name + "=" + expected(v.place, v.value);
    EXPECT_EQ(std::count(got_env.begin(), got_env.end(), entry), 1) << entry;
  }
  // The misbehaving tool echoes its input to standard error.
  EXPECT_EQ(outcome.stderr_bytes, input);
}

TEST_F(ReplayScript, EachRunKeepsItsOverridesAndTheLastStatusIsTheScripts) {
  const std::string tool = program_beside_this_test("misbehaving_tool");
  const std::vector<ReplayRun> runs{
      {tool, {}, {{"MISBEHAVE_EXIT", "5"}, {"MISBEHAVE_STDOUT", "first\\n"}}, std::nullopt},
      {tool, {}, {{"MISBEHAVE_STDOUT", "second\\n"}}, std::nullopt},
  };
  const suite::ToolOutcome outcome = run_script(runs);
  // The second run would exit with 5 had the first run's override stayed.
  EXPECT_EQ(outcome.exit_status, 0u);
  EXPECT_EQ(outcome.stdout_bytes, "first\nsecond\n");
  // Neither run read the script's own input.
  EXPECT_EQ(outcome.stderr_bytes, "");
}

TEST_F(ReplayScript, OddOverrideNamesAndProgramPaths) {
  // '=' in the program's path (outside the script's folder, whose name the
  // command interpreter would refuse in a program), and a name no shell can
  // assign (on POSIX the script sets it through env).
  const std::string bin = platform::join_path(scratch_->path(), "bin=1 x");
  runner::expect_ok(platform::create_directory(bin));
  const std::string program =
      platform::join_path(bin, "argv_echo" + std::string(intake_test::kExeSuffix));
  std::filesystem::copy_file(as_path(program_beside_this_test("argv_echo")), as_path(program));
  const std::vector<ReplayRun> runs{
      {program, {"first"}, {{"ARGV_ECHO_ENV", "1"}}, std::nullopt},
      {program_beside_this_test("argv_echo"),
       {kOriginalHome + "/in"},
       {{"REPLAY-DASH.NAME", kOriginalHome + "/dash"}, {"ARGV_ECHO_ENV", "1"}},
       std::nullopt}};
  const suite::ToolOutcome outcome = run_script(runs);
  EXPECT_EQ(outcome.exit_status, 0u) << outcome.stderr_bytes;
  EXPECT_EQ(framed(outcome.stdout_bytes, 'A'),
            (std::vector<std::string>{"first", copy_home() + "/in"}));
  const std::vector<std::string> env = framed(outcome.stdout_bytes, 'E');
  EXPECT_EQ(std::count(env.begin(), env.end(), "ARGV_ECHO_ENV=1"), 2);
  const std::string entry = "REPLAY-DASH.NAME=" + copy_home() + "/dash";
  EXPECT_EQ(std::count(env.begin(), env.end(), entry), 1) << outcome.stdout_bytes;
}

// Each name in a run of its own, beside one the shell can assign, so that no
// name is set through env merely because another in its run needs it. A
// name that is no shell name written as an assignment would make the shell
// run it as a command.
TEST_F(ReplayScript, EveryOverrideNameReachesTheTool) {
  const std::vector<std::string> names{
      "STARTS_WITH_LETTER", "_starts_with_underscore", "digit9", "1STARTS_WITH_DIGIT", "HOLDS.DOT",
      "HOLDS-DASH"};
  std::vector<ReplayRun> runs;
  for (const std::string& name : names) {
    runs.push_back({program_beside_this_test("argv_echo"),
                    {},
                    {{name, "value of " + name}, {"ARGV_ECHO_ENV", "1"}},
                    std::nullopt});
  }
  const suite::ToolOutcome outcome = run_script(runs);
  EXPECT_EQ(outcome.exit_status, 0u) << outcome.stderr_bytes;
  const std::vector<std::string> env = framed(outcome.stdout_bytes, 'E');
  for (const std::string& name : names) {
    const std::string entry = name + "=value of " + name;
    EXPECT_EQ(std::count(env.begin(), env.end(), entry), 1) << entry << "\n"
                                                            << outcome.stderr_bytes;
  }
}

// A run the script cannot write, after one it could: nothing runs (the
// first run would print its argument), and one line says why.
struct Unwritable {
  std::string what;
  ReplayRun run;
  std::string why;
};

std::vector<Unwritable> unwritable_runs() {
  const std::string echo = program_beside_this_test("argv_echo");
  std::vector<Unwritable> cases{
      {"a NUL byte",
       {echo, {std::string("a\0b", 3)}, {}, std::nullopt},
       "argument 1 holds a NUL byte"},
      {"an empty override name",
       {echo, {}, {{"", "v"}}, std::nullopt},
       "the name of override 1 is empty"},
      {"'=' in an override name",
       {echo, {}, {{"A", "1"}, {"B=C", "v"}}, std::nullopt},
       "the name of override 2 holds an equals sign"},
  };
#ifndef _WIN32
  cases.push_back({"'=' in the program, with a name only env sets",
                   {"/no/such=dir/tool", {}, {{"A-B", "v"}}, std::nullopt},
                   "the program holds an equals sign, which env would take for a variable"});
#else
  for (const WordCase& c : word_cases()) {
    if (c.cmd_flaw) {
      cases.push_back(
          {c.what, {echo, {given(c)}, {}, std::nullopt}, std::string("argument 1 ") + c.cmd_flaw});
    }
  }
  cases.push_back({"an empty override value",
                   {echo, {}, {{"REPLAY_EMPTY", ""}}, std::nullopt},
                   "the value of override 1 is empty"});
  cases.push_back({"a percent sign in an override value",
                   {echo, {}, {{"REPLAY_X", "50%"}}, std::nullopt},
                   "the value of override 1 holds a percent sign"});
  cases.push_back({"an override name outside ASCII",
                   {echo, {}, {{"REPLAY_\xC3\xA9", "v"}}, std::nullopt},
                   "the name of override 1 holds a character outside ASCII"});
  cases.push_back({"an ampersand in the program",
                   {echo + "&x", {}, {}, std::nullopt},
                   "the program holds an ampersand"});
#endif
  return cases;
}

TEST_F(ReplayScript, AnUnwritableWordStopsTheScriptBeforeAnyRun) {
  const ReplayRun first{program_beside_this_test("argv_echo"), {"first run"}, {}, std::nullopt};
  for (const Unwritable& c : unwritable_runs()) {
    const std::vector<ReplayRun> runs{first, c.run};
    const suite::ToolOutcome outcome = run_script(runs);
    EXPECT_EQ(outcome.exit_status, 1u) << c.what;
    EXPECT_EQ(outcome.stdout_bytes, "") << c.what;
    EXPECT_EQ(outcome.stderr_bytes, std::string(kRefusalStart) + c.why + std::string(kLineEnd))
        << c.what;
  }
}

#ifdef _WIN32
// A variable of that name in the caller's environment hides the command
// interpreter's own status from %errorlevel%: the script would exit 0.
TEST_F(ReplayScript, AVariableNamedErrorlevelDoesNotHideTheLastStatus) {
  const std::vector<ReplayRun> runs{
      {program_beside_this_test("misbehaving_tool"), {}, {{"MISBEHAVE_EXIT", "3"}}, std::nullopt}};
  const std::vector<platform::EnvOverride> caller{{"ERRORLEVEL", "0"}};
  EXPECT_EQ(run_script(runs, caller).exit_status, 3u);
}
#else
TEST_F(ReplayScript, AnEmptyOverrideValueArrivesEmpty) {
  const std::vector<ReplayRun> runs{{program_beside_this_test("argv_echo"),
                                     {},
                                     {{"REPLAY_EMPTY", ""}, {"ARGV_ECHO_ENV", "1"}},
                                     std::nullopt}};
  const suite::ToolOutcome outcome = run_script(runs);
  const std::vector<std::string> env = framed(outcome.stdout_bytes, 'E');
  EXPECT_EQ(std::count(env.begin(), env.end(), "REPLAY_EMPTY="), 1) << outcome.stdout_bytes;
}
#endif

}  // namespace
