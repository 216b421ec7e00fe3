// Batch scripts as the launched program: they run through the command
// interpreter, arguments it would interpret are refused before anything
// starts, and every other argument reaches the program the script starts
// exactly as given. Built for Windows only: POSIX has no batch scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "suite/tool_command.hpp"
#include "suite/tool_launcher.hpp"
#include "tests/support/argv_echo_framing.hpp"
#include "tests/support/suite_child.hpp"

namespace {

const std::string kRefused =
    "Error { kind: InvalidInput, message: \"batch file arguments are invalid\" }";

std::vector<std::string> echoed_arguments(const std::string& out) {
  return intake_test::framed(out, 'A');
}

class BatchScript : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace(runner::expect_ok(suite::HomeDir::create()));
    // The script hands its arguments on, as the interpreter received them,
    // to a program that shows what it got.
    script_ = platform::join_path(scratch_->path(), "pass on.bat");
    ASSERT_TRUE(
        platform::write_file(
            script_, "@\"" + intake_test::program_beside_this_test("argv_echo") + "\" %*\r\n")
            .has_value());
  }
  std::optional<suite::HomeDir> scratch_;
  std::string script_;
};

TEST_F(BatchScript, ArgumentsTheInterpreterWouldActOnAreRefused) {
  const std::vector<std::string> refused = {"\"", "%",         "%PATH%", "!",  "!PATH!",
                                            "^",  "&&",        "||",     "\\", "a b\\",
                                            "\r", "line\rend", "a\r\nb", "\n"};
  for (const std::string& arg : refused) {
    suite::ToolCommand command(script_);
    command.add_args({"plain", arg});
    auto outcome = suite::run_tool(command);
    ASSERT_FALSE(outcome.has_value()) << platform::debug_quote(arg) << " was passed";
    EXPECT_EQ(outcome.error().debug(), kRefused) << platform::debug_quote(arg);
  }
}

// A script whose own path holds a character the interpreter expands cannot
// be started safely either.
TEST_F(BatchScript, ScriptPathTheInterpreterWouldExpandIsRefused) {
  for (const char* name : {"100%.bat", "bang!.cmd"}) {
    const std::string script = platform::join_path(scratch_->path(), name);
    ASSERT_TRUE(platform::write_file(script, "@echo never\r\n").has_value());
    auto outcome = suite::run_tool(suite::ToolCommand(script).add_arg("plain"));
    ASSERT_FALSE(outcome.has_value()) << name;
    EXPECT_EQ(outcome.error().debug(), kRefused) << name;
  }
}

TEST_F(BatchScript, SafeArgumentsArriveIntact) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "words"},
      {"two words", "  blanks  around  "},
      {"", "empty before"},
      {"tab\there", "a=b", "x,y;z"},
      {"C:\\Program Files\\Git\\bin", "back\\slash inside"},
      {"\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC \xD0\xB4\xD0\xB0"},
  };
  for (const std::vector<std::string>& args : cases) {
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "a batch script run");
    suite::ToolCommand command(script_);
    command.add_args(args);
    auto outcome = suite::run_tool(command);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome.value().exit_status, 0u) << outcome.value().stderr_bytes;
    EXPECT_EQ(echoed_arguments(outcome.value().stdout_bytes), args) << outcome.value().stdout_bytes;
  }
}

// Trailing blanks and dots are not part of a Windows name: the program text
// still names a batch script, in any letter case.
TEST_F(BatchScript, NameEndingInBlanksAndDotsIsStillABatchScript) {
  const std::string upper = platform::join_path(scratch_->path(), "PASS.CMD");
  ASSERT_TRUE(platform::write_file(
                  upper, "@\"" + intake_test::program_beside_this_test("argv_echo") + "\" %*\r\n")
                  .has_value());
  for (const std::string& program : {script_ + ". ", script_ + " . .", upper + "."}) {
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "a batch script run");
    auto refused = suite::run_tool(suite::ToolCommand(program).add_arg("a&b"));
    ASSERT_FALSE(refused.has_value()) << program;
    EXPECT_EQ(refused.error().debug(), kRefused) << program;
    auto outcome = suite::run_tool(suite::ToolCommand(program).add_arg("two words"));
    ASSERT_TRUE(outcome.has_value()) << program << ": " << outcome.error().debug();
    EXPECT_EQ(echoed_arguments(outcome.value().stdout_bytes), std::vector<std::string>{"two words"})
        << program << ": " << outcome.value().stdout_bytes << outcome.value().stderr_bytes;
  }
}

}  // namespace
