// The check table as the suite lists it: names ascending, one source path,
// and each span standing exactly on the check's name in the source.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/check_names.hpp"
#include "tests/support/suite_child.hpp"

namespace {

struct ListedCheck {
  std::string name, source_path;
  std::uint32_t start_line, start_col, end_line, end_col;
};

// A field of a JSON event line: a string's text (these fields hold no
// escapes) or a number's digits; empty when the line has no such field.
std::string json_field(const std::string& line, std::string_view key) {
  const std::string marker = "\"" + std::string(key) + "\": ";
  std::size_t at = line.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_not_of("0123456789", at) - at);
}

std::vector<ListedCheck> listed_checks() {
  intake_test::ChildResult outcome = intake_test::run_child(
      intake_test::program_beside_this_test("new_alarm_intake"),
      {"--list", "--format", "json", "-Z", "unstable-options"}, {{"INTAKE_DEV_BUILD", "1"}});
  EXPECT_EQ(outcome.exit_status, 0u) << outcome.stdout_bytes;
  std::vector<ListedCheck> checks;
  std::istringstream lines(outcome.stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(R"("event": "discovered")") == std::string::npos) continue;
    auto number = [&line](std::string_view key) {
      return static_cast<std::uint32_t>(std::stoul(json_field(line, key)));
    };
    checks.push_back({json_field(line, "name"), json_field(line, "source_path"),
                      number("start_line"), number("start_col"), number("end_line"),
                      number("end_col")});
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
  ASSERT_EQ(names, (std::vector<std::string>(std::begin(intake_test::kCheckNames),
                                             std::end(intake_test::kCheckNames))));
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
    // The name, as a whole word: the check being defined.
    EXPECT_EQ(line.substr(c.start_col - 1, c.name.size() + 1), c.name + ")") << line;
    EXPECT_TRUE(line.substr(0, c.start_col - 1).ends_with("RUNNER_CHECK(")) << line;
  }
  // Defined in the order stdin, message file, positional.
  EXPECT_LT(checks[2].start_line, checks[0].start_line);
  EXPECT_LT(checks[0].start_line, checks[1].start_line);
}

}  // namespace
