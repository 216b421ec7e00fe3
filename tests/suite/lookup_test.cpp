// Tool lookup as a check meets it: the probe runs the home fixture in a child
// whose environment (and place on disk) each case chooses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "suite/home_fixture.hpp"
#include "tests/support/suite_child.hpp"

namespace {

using intake_test::EnvList;

constexpr std::string_view kUnsetLine = "`INTAKE_TOOL_vesk` is unset\n";
constexpr std::string_view kUnitTestHelp =
    "help: if this is running within a unit test, move it to an integration test to gain access "
    "to `INTAKE_TOOL_vesk`";

std::string not_found_failure(const std::string& path) {
  return "failure:\nunexpected error: ToolLookupError { cause: Some(NotFoundError { path: " +
         platform::debug_quote(path) + " }) }";
}

struct ProbeResult {
  std::uint32_t status;
  std::string out;
};

ProbeResult run_probe(const std::string& probe, const EnvList& env) {
  intake_test::ChildResult outcome = intake_test::run_child(probe, {}, env);
  return {outcome.exit_status, outcome.stdout_bytes};
}

// A scratch directory that goes away with the test.
class LookupTest : public intake_test::ScratchTest<> {
 protected:
  // A copy of the probe in `directory`, optionally with a tool beside it.
  std::string place_probe(const std::string& directory) const {
    std::filesystem::create_directories(std::filesystem::u8path(directory));
    std::string probe =
        platform::join_path(directory, "fixture_probe" + std::string(intake_test::kExeSuffix));
    std::filesystem::copy_file(
        std::filesystem::u8path(intake_test::program_beside_this_test("fixture_probe")),
        std::filesystem::u8path(probe));
    return probe;
  }

  std::string place_tool(const std::string& directory) const {
    std::string tool =
        platform::join_path(directory, "vesk" + std::string(intake_test::kExeSuffix));
    EXPECT_TRUE(platform::write_file(tool, "not run").has_value());
    return tool;
  }
};

TEST_F(LookupTest, LocationVariableNamesTheProgram) {
  std::string tool = place_tool(scratch_->path());
  ProbeResult result = run_probe(intake_test::program_beside_this_test("fixture_probe"),
                                 {{"INTAKE_TOOL_vesk", tool}});
  ASSERT_EQ(result.status, 0u) << result.out;
  // The home comes first in the overrides; the rest follows from it.
  std::string home_line = result.out.substr(result.out.find("env=HOME="));
  std::string home = home_line.substr(9, home_line.find('\n') - 9);
  EXPECT_EQ(result.out, "program=" + tool + "\nenv=HOME=" + home + "\nenv=USERPROFILE=" + home +
                            "\nenv=QRN_HOME=" + platform::join_path(home, "qrn") + "\n");
}

// A location that names nothing usable is a not-found error carrying it; the
// place beside the suite is not tried then.
TEST_F(LookupTest, LocationThatIsNoRegularFileIsNotFound) {
  std::string probe = place_probe(scratch("beside"));
  place_tool(scratch("beside"));
  for (const std::string& location : {scratch("missing"), std::string(), scratch("beside")}) {
    ProbeResult result = run_probe(probe, {{"INTAKE_TOOL_vesk", location}});
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.out, not_found_failure(location)) << "location: " << location;
  }
}

TEST_F(LookupTest, ToolBesideTheSuite) {
  std::string probe = place_probe(scratch("bin"));
  std::string tool = place_tool(scratch("bin"));
  ProbeResult result = run_probe(probe, {});
  EXPECT_TRUE(result.out.starts_with("program=" + tool + "\n")) << result.out;
}

TEST_F(LookupTest, SuiteInDepsUsesTheParentDirectory) {
  std::string probe = place_probe(scratch(std::string("bin") + platform::kPathSeparator + "deps"));
  std::string tool = place_tool(scratch("bin"));
  ProbeResult result = run_probe(probe, {});
  EXPECT_TRUE(result.out.starts_with("program=" + tool + "\n")) << result.out;
}

// Only a directory named exactly `deps` is stepped out of.
TEST_F(LookupTest, SuiteInDifferentlyCasedDepsLooksBesideItself) {
  std::string probe = place_probe(scratch(std::string("bin") + platform::kPathSeparator + "Deps"));
  place_tool(scratch("bin"));
  ProbeResult result = run_probe(probe, {});
  EXPECT_EQ(result.out, "failure:\n" + std::string(kUnsetLine) + std::string(kUnitTestHelp));
}

TEST_F(LookupTest, NothingFoundWithoutOtherToolsSuggestsAnIntegrationTest) {
  std::string probe = place_probe(scratch("alone"));
  ProbeResult result = run_probe(probe, {});
  EXPECT_EQ(result.status, 1u);
  EXPECT_EQ(result.out, "failure:\n" + std::string(kUnsetLine) + std::string(kUnitTestHelp));
}

TEST_F(LookupTest, NothingFoundListsTheOtherToolsInEnvironmentOrder) {
  std::string probe = place_probe(scratch("alone"));
  ProbeResult result =
      run_probe(probe, {{"INTAKE_TOOL_zulu", "z"}, {"INTAKE_TOOL_alpha", "a"}, {"OTHER", "o"}});
#ifdef _WIN32
  // A Windows environment block is sorted by name.
  constexpr std::string_view kNames = "\"alpha\", \"zulu\"";
#else
  // New variables follow the inherited ones in the order they were set.
  constexpr std::string_view kNames = "\"zulu\", \"alpha\"";
#endif
  EXPECT_EQ(result.out, "failure:\n" + std::string(kUnsetLine) +
                            "help: available binary names are " + std::string(kNames));
}

// The current folder of this process for a scope; a child started meanwhile
// inherits it.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(std::filesystem::u8path(folder));
  }
  ~CurrentFolder() { std::filesystem::current_path(saved_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

struct BareNameCase {
  const char* what;
  bool failing_tool_here;  // else the reference tool is here and the failing one on PATH
  std::uint32_t status;
};

// A bare name in the location variable is the file in the current folder
// that the lookup checked, never one that PATH (or the search beside the
// suite) leads to. The fixture tool reports nothing, so every check fails
// with it; the reference tool passes them all.
TEST_F(LookupTest, BareNameRunsTheToolInTheCurrentFolder) {
  const std::string name = "vesk" + std::string(intake_test::kExeSuffix);
  const std::string inherited_path = platform::env_text("PATH").value_or("");
#ifdef _WIN32
  constexpr char kListSeparator = ';';
#else
  constexpr char kListSeparator = ':';
#endif
  for (const BareNameCase& c :
       {BareNameCase{"failing tool here, reference first on PATH", true, 101},
        BareNameCase{"reference tool here, failing tool first on PATH", false, 0}}) {
    const std::string here = scratch(c.failing_tool_here ? "failing-here" : "reference-here");
    const std::string on_path =
        scratch(c.failing_tool_here ? "reference-on-path" : "failing-on-path");
    const std::string failing = intake_test::program_beside_this_test("misbehaving_tool");
    const std::string reference = intake_test::program_beside_this_test("vesk");
    for (const auto& [folder, tool] :
         {std::pair{here, c.failing_tool_here ? failing : reference},
          std::pair{on_path, c.failing_tool_here ? reference : failing}}) {
      std::filesystem::create_directories(std::filesystem::u8path(folder));
      std::filesystem::copy_file(std::filesystem::u8path(tool),
                                 std::filesystem::u8path(platform::join_path(folder, name)));
    }
    CurrentFolder current(here);
    intake_test::ChildResult run = intake_test::run_child(
        intake_test::program_beside_this_test("new_alarm_intake"), {"--test-threads", "1"},
        {{"INTAKE_TOOL_vesk", name}, {"PATH", on_path + kListSeparator + inherited_path}});
    EXPECT_EQ(run.exit_status, c.status) << c.what << "\n" << run.stdout_bytes;
  }
}

struct TwinCase {
  bool runner_prefix;             // the name is the prefix's first word, else the tool's location
  std::vector<std::string> made;  // in this order, in one folder
  std::string named;
  std::uint32_t status;
  std::string output_piece;
};

// A name is the file it names, whichever of it and its ".exe" twin was made
// first; no extension is added. The named tool is the reference tool, which
// passes every check, its twin the fixture tool, which passes none. The
// named prefix program is the fixture tool, told to report the reminder as
// scheduled, its twin a program that reports nothing.
TEST_F(LookupTest, NamedFileRunsNeverItsExeTwin) {
  const std::string passed = "test result: ok. ";
  const std::string not_found = "unexpected error: ToolLookupError { cause: Some(NotFoundError";
  const std::string launch_not_found = "spawn vesk: Os { code: 2, kind: NotFound";
  int folders = 0;
  for (const TwinCase& c : {
           TwinCase{false, {"vesk", "vesk.exe"}, "vesk", 0, passed},
           TwinCase{false, {"vesk.exe", "vesk"}, "vesk", 0, passed},
           TwinCase{false, {"vesk", "vesk.exe"}, "vesk.exe", 0, passed},
           TwinCase{false, {"vesk.exe", "vesk"}, "vesk.exe", 0, passed},
           TwinCase{false, {"vesk.exe"}, "vesk", 101, not_found},
           TwinCase{true, {"runner", "runner.exe"}, "runner", 0, passed},
           TwinCase{true, {"runner.exe", "runner"}, "runner", 0, passed},
           TwinCase{true, {"runner.exe"}, "runner", 101, launch_not_found},
       }) {
    SCOPED_TRACE("named " + c.named + ", made first " + c.made.front());
    const std::string folder = scratch("case" + std::to_string(++folders));
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    for (const std::string& name : c.made) {
      const bool is_named = name == c.named;
      const char* original = c.runner_prefix ? (is_named ? "misbehaving_tool" : "argv_echo")
                                             : (is_named ? "vesk" : "misbehaving_tool");
      std::filesystem::copy_file(
          std::filesystem::u8path(intake_test::program_beside_this_test(original)),
          std::filesystem::u8path(platform::join_path(folder, name)));
    }
    const std::string named = platform::join_path(folder, c.named);
    EnvList env = {{"MISBEHAVE_STDERR", "NEW-ALARM-SCHEDULED"}};
    if (c.runner_prefix) {
      env.push_back({"INTAKE_TOOL_vesk", intake_test::program_beside_this_test("vesk")});
      env.push_back({suite::runner_prefix_variable(), named});
    } else {
      env.push_back({"INTAKE_TOOL_vesk", named});
    }
    // The prefix program stands in for the tool in the one check it can pass.
    const std::vector<std::string> args =
        c.runner_prefix ? std::vector<std::string>{"--exact", "stdin_body_accepted"}
                        : std::vector<std::string>{"--test-threads", "1"};
    intake_test::ChildResult run = intake_test::run_child(
        intake_test::program_beside_this_test("new_alarm_intake"), args, env);
    EXPECT_EQ(run.exit_status, c.status) << run.stdout_bytes;
    EXPECT_NE(run.stdout_bytes.find(c.output_piece), std::string::npos) << run.stdout_bytes;
  }
}

TEST(RunnerPrefixVariable, NamesTheTargetPlatform) {
#if defined(_WIN32)
  EXPECT_EQ(suite::runner_prefix_variable(), "INTAKE_X86_64_W64_MINGW32_LAUNCHER");
#elif defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(suite::runner_prefix_variable(), "INTAKE_X86_64_LINUX_GNU_LAUNCHER");
#else
  GTEST_SKIP() << "no fixed expectation for this target";
#endif
}

struct PrefixCase {
  std::string value;
  std::string program;
  std::vector<std::string> args_before_tool;
};

class RunnerPrefixTest : public LookupTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(RunnerPrefixTest, SplitsOnSingleBlanks) {
  const PrefixCase& c = GetParam();
  std::string tool = place_tool(scratch_->path());
  ProbeResult result =
      run_probe(intake_test::program_beside_this_test("fixture_probe"),
                {{"INTAKE_TOOL_vesk", tool}, {suite::runner_prefix_variable(), c.value}});
  std::string expected = "program=" + c.program + "\n";
  for (const std::string& arg : c.args_before_tool) expected += "arg=" + arg + "\n";
  expected += "arg=" + tool + "\nenv=HOME=";
  EXPECT_TRUE(result.out.starts_with(expected)) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Values, RunnerPrefixTest,
                         ::testing::Values(PrefixCase{"wine", "wine", {}},
                                           PrefixCase{"first  second", "first", {"", "second"}},
                                           PrefixCase{"run -q ", "run", {"-q", ""}},
                                           PrefixCase{"tab\tkept", "tab\tkept", {}}));

}  // namespace
