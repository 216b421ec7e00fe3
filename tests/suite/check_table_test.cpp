// The check table as the suite lists it: names ascending, one source path,
// and each span standing exactly on the check's name in the source.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child.hpp"

namespace {

struct ListedCheck {
  std::string name, source_path;
  std::uint32_t start_line, start_col, end_line, end_col;
};

std::vector<ListedCheck> listed_checks() {
  suite::ToolOutcome outcome = suite_test::run_child(
      suite_test::built_program("new_alarm_intake"),
      {"--list", "--format", "json", "-Z", "unstable-options"}, {{"INTAKE_DEV_BUILD", "1"}});
  EXPECT_EQ(outcome.exit_status, 0u) << outcome.stdout_bytes;
  static const std::regex kDiscovered(
      R"re("event": "discovered", "name": "([a-z_]+)".*"source_path": "([^"]*)", )re"
      R"re("start_line": (\d+), "start_col": (\d+), "end_line": (\d+), "end_col": (\d+))re");
  std::vector<ListedCheck> checks;
  std::istringstream lines(outcome.stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, kDiscovered)) continue;
    auto number = [&m](int i) { return static_cast<std::uint32_t>(std::stoul(m[i].str())); };
    checks.push_back({m[1], m[2], number(3), number(4), number(5), number(6)});
  }
  return checks;
}

std::vector<std::string> source_lines() {
  std::ifstream file(INTAKE_SUITE_SOURCE, std::ios::binary);
  EXPECT_TRUE(file.good()) << INTAKE_SUITE_SOURCE;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(CheckTable, SpansStandOnTheCheckNames) {
  std::vector<ListedCheck> checks = listed_checks();
  std::vector<std::string> names;
  for (const ListedCheck& c : checks) names.push_back(c.name);
  ASSERT_EQ(names,
            (std::vector<std::string>{"message_file_body_accepted",
                                      "positional_mangled_body_rejected", "stdin_body_accepted"}));
  std::vector<std::string> source = source_lines();
  for (const ListedCheck& c : checks) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    EXPECT_EQ(c.source_path, "tests\\\\new_alarm_intake.cpp");  // as JSON writes it
#else
    EXPECT_EQ(c.source_path, "tests/new_alarm_intake.cpp");
#endif
    EXPECT_EQ(c.end_line, c.start_line);
    EXPECT_EQ(c.end_col, c.start_col + c.name.size());
    ASSERT_GE(c.start_line, 1u);
    ASSERT_LE(c.start_line, source.size());
    const std::string& line = source[c.start_line - 1];
    ASSERT_GE(c.start_col, 1u);
    // The name, as a whole word: the function being defined.
    EXPECT_EQ(line.substr(c.start_col - 1, c.name.size() + 1), c.name + "(") << line;
    EXPECT_TRUE(c.start_col == 1 || line[c.start_col - 2] == ' ') << line;
  }
  // Defined in the order stdin, message file, positional.
  EXPECT_LT(checks[2].start_line, checks[0].start_line);
  EXPECT_LT(checks[0].start_line, checks[1].start_line);
}

}  // namespace
