// The suite's executable run as a child against faults of its surroundings
// and of the tool: each ends with the expected message and exit status, in
// bounded time, and none is reported as success.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.hpp"
#include "platform/error.hpp"
#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "tests/support/suite_child.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using intake_test::EnvList;
using namespace std::chrono_literals;

struct FaultCase {
  std::string label;
  std::vector<std::string> args;
  EnvList env;
  std::uint32_t status;
  // Pieces that must stand in this order in standard output, then in
  // standard error.
  std::vector<std::string> stdout_pieces;
  std::vector<std::string> stderr_pieces;
  std::chrono::milliseconds at_least{0};
};

// Where the pieces fail to follow each other, or empty.
std::string pieces_missing(const std::string& text, const std::vector<std::string>& pieces) {
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    std::size_t found = text.find(piece, at);
    if (found == std::string::npos) {
      return "missing after offset " + std::to_string(at) + ": " + piece;
    }
    at = found + piece.size();
  }
  return {};
}

// A path as it stands quoted in a debug form, without the closing quote.
std::string quoted_start(const std::string& path) {
  std::string quoted = platform::debug_quote(path);
  quoted.pop_back();
  return quoted;
}

std::string check_failed(const std::string& check) { return "test " + check + " ... FAILED\n"; }

class FaultTable : public intake_test::ScratchTest<> {};

TEST_F(FaultTable, EachFaultEndsWithItsMessageAndStatus) {
  const std::string vesk = intake_test::program_beside_this_test("vesk");
  const std::string misbehaving = intake_test::program_beside_this_test("misbehaving_tool");
  const std::string missing = scratch("missing");
  const std::string stdin_check = "stdin_body_accepted";
  const std::vector<std::string> only_stdin = {"--exact", stdin_check, "--test-threads", "1"};
  const std::string unexpected = ":\nunexpected error: ";
  const std::string not_found_record = "ToolLookupError { cause: Some(NotFoundError { path: ";

  // Bytes that no system loads as a program, under an executable's name.
  const std::string not_a_program = scratch("vesk" + std::string(intake_test::kExeSuffix));
  ASSERT_TRUE(platform::write_file(not_a_program,
                                   "\x7f"
                                   "garbage, not a program\n")
                  .has_value());
#ifdef _WIN32
  const std::string bad_format_code = "Os { code: 193, ";
#else
  ASSERT_EQ(::chmod(not_a_program.c_str(), 0755), 0);
  const std::string bad_format_code = "Os { code: 8, ";
#endif

  const std::vector<FaultCase> cases = {
      {"TemporaryDirectoryMissing",
       only_stdin,
       {{"INTAKE_TOOL_vesk", vesk}, {"TMPDIR", missing}, {"TMP", missing}, {"TEMP", missing}},
       101,
       {check_failed(stdin_check),
        unexpected + "Custom { kind: NotFound, error: PathError { path: " +
            quoted_start(platform::join_path(missing, ".tmp")),
        "\", err: Os { code: ", "kind: NotFound, message: ", " } } }\n", "1 failed"},
       {}},
      {"ToolLocationMissing",
       only_stdin,
       {{"INTAKE_TOOL_vesk", missing}},
       101,
       {check_failed(stdin_check),
        unexpected + not_found_record + platform::debug_quote(missing) + " }) }\n"},
       {}},
      {"ToolLocationIsADirectory",
       only_stdin,
       {{"INTAKE_TOOL_vesk", scratch_->path()}},
       101,
       {check_failed(stdin_check),
        unexpected + not_found_record + platform::debug_quote(scratch_->path()) + " }) }\n"},
       {}},
      {"ToolLocationEmpty",
       only_stdin,
       {{"INTAKE_TOOL_vesk", ""}},
       101,
       {check_failed(stdin_check), unexpected + not_found_record + "\"\" }) }\n"},
       {}},
      {"ToolIsNoLoadableProgram",
       only_stdin,
       {{"INTAKE_TOOL_vesk", not_a_program}},
       101,
       {check_failed(stdin_check), ":\nspawn vesk: " + bad_format_code, " }\n"},
       {}},
      // The tool ends at once; a process it left behind holds both output
      // streams for two seconds, and the run waits for it.
      {"GrandchildHoldsTheOutput",
       only_stdin,
       {{"INTAKE_TOOL_vesk", misbehaving},
        {"MISBEHAVE_BACKGROUND_MS", "2000"},
        {"MISBEHAVE_STDERR", "NEW-ALARM-SCHEDULED"}},
       0,
       {"test " + stdin_check + " ... ok\n", "1 passed; 0 failed"},
       {},
       2000ms},
      {"LogFileInMissingDirectory",
       {"--logfile", platform::join_path(missing, "run.log")},
       {{"INTAKE_TOOL_vesk", vesk}},
       101,
       {"warning: `--logfile` is deprecated"},
       {"error: ", "kind: NotFound"}},
  };

  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto started = std::chrono::steady_clock::now();
    intake_test::ChildResult run;
    {
      faults_test::Watchdog watchdog(faults_test::kChildLimit, "the suite (" + c.label + ")");
      run = intake_test::run_child(intake_test::program_beside_this_test("new_alarm_intake"),
                                   c.args, c.env);
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.exit_status, c.status) << run.stdout_bytes << run.stderr_bytes;
    EXPECT_EQ(pieces_missing(run.stdout_bytes, c.stdout_pieces), "") << run.stdout_bytes;
    EXPECT_EQ(pieces_missing(run.stderr_bytes, c.stderr_pieces), "") << run.stderr_bytes;
    EXPECT_GE(elapsed, c.at_least);
    // Generous the other way: the grandchild's wait is not repeated or
    // spread over several reads.
    if (c.at_least > 0ms) {
      EXPECT_LT(elapsed, c.at_least + 60s);
    }
    if (c.status != 0) {
      EXPECT_EQ(run.stdout_bytes.find(" ... ok\n"), std::string::npos) << run.stdout_bytes;
    }
  }
  // Nothing the failing runs did was left in the missing directory's place.
  EXPECT_FALSE(platform::file_type(missing).has_value());
}

}  // namespace
