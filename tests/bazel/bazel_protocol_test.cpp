// The runner under a Bazel test run: which checks a shard keeps, the refusal
// of malformed shard values, the test filter, and the files of the protocol
// (shard status, JUnit document, premature exit), in-process and as whole
// runner processes.
#include "runner/src/bazel_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "platform/utf8.hpp"
#include "runner/internal/capture.hpp"
#include "runner/src/junit_report.hpp"
#include "runner/src/options.hpp"
#include "runner/src/protocol_files.hpp"
#include "runner/src/run.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/environment_scope.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/silent_form.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

using intake_test::ChildResult;
using intake_test::run_child;

using runner::RunOptions;

constexpr std::string_view kPath = "tests/bazel/bazel_protocol_test.cpp";

void passes() {}
// Prints before it fails, so that a report has captured output to show. The JUnit test below looks
// for "line one" in the document, so the text here and there must change together.
void fails_with_output() {
  runner::print_out("line one\nline two\n");
  runner::fail("it broke");
}

// Makes a descriptor at a dummy position. The body defaults to one that passes, so a table spells
// out a function just where a check has to fail.
runner::CheckDescriptor plain(std::string_view name, void (*run)() = passes) {
  return runner::check(name, run, kPath, {1, 1});
}

// Ten checks in name order; "odd" and "even" tell the filter and the skip
// cases apart.
const std::array kTen = {
    plain("c0_even"), plain("c1_odd"),  plain("c2_even"), plain("c3_odd"),  plain("c4_even"),
    plain("c5_odd"),  plain("c6_even"), plain("c7_odd"),  plain("c8_even"), plain("c9_odd"),
};

// A form that keeps the names of the finished checks and the final state,
// and runs a probe at the first report moment.
class NamesForm final : public intake_test::RunOnlyForm {
 public:
  // The names and the state are held by reference, because the runner owns the form and the
  // results must outlive it. Both targets have to stay alive until the run is over.
  NamesForm(std::vector<std::string>& names, runner::RunState& final_state,
            std::function<void()> at_run_begins)
      : names_(names), final_state_(final_state), at_run_begins_(std::move(at_run_begins)) {}

  platform::Result<void> run_begins(std::uint64_t, std::optional<std::uint64_t>) override {
    if (at_run_begins_) at_run_begins_();
    return {};
  }
  platform::Result<void> check_handed_to_worker(const runner::CheckDescriptor&) override {
    return {};
  }
  platform::Result<void> check_running_long(const runner::CheckDescriptor&) override { return {}; }
  platform::Result<void> check_finished(const runner::CompletedCheck& check,
                                        const runner::RunState&) override {
    names_.emplace_back(check.descriptor->name);
    return {};
  }
  platform::Result<void> run_ends(const runner::RunState& state) override {
    final_state_ = state;
    return {};
  }

 private:
  std::vector<std::string>& names_;
  runner::RunState& final_state_;
  std::function<void()> at_run_begins_;
};

struct Ran {
  int status = 0;
  std::vector<std::string> names;  // in the order they finished
  runner::RunState state;
};

Ran run(const RunOptions& options, runner::CheckTable table,
        std::function<void()> at_run_begins = {}) {
  Ran ran;
  ran.status = runner::run_checks_with(
      options, table,
      [&](const runner::FormSettings&) {
        return std::make_unique<NamesForm>(ran.names, ran.state, at_run_begins);
      },
      runner::kRunningLongAfter);
  return ran;
}

// Drops order and duplicates. Comparing the size of the set with that of the list therefore shows
// whether a check ran twice.
std::set<std::string> as_set(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

// One way to narrow the table before sharding: the filters choose checks, the skips take some
// away, and the label becomes part of the test's name.
struct Narrowing {
  std::string label;
  std::vector<std::string> filters;
  std::vector<std::string> skips;
};

class ShardArithmetic : public testing::TestWithParam<Narrowing> {
 protected:
  void SetUp() override { runner::install_capturing_streams(); }
};

// For each narrowing, runs the selection whole and then in shards. The shards together must give
// back exactly the whole selection, and a shuffle must not move a check from one shard to another.
TEST_P(ShardArithmetic, ShardsAreDisjointMakeUpTheSelectionAndIgnoreTheShuffle) {
  RunOptions options;
  options.worker_count = 1;
  options.name_filters = GetParam().filters;
  options.skip_patterns = GetParam().skips;
  const Ran whole = run(options, kTen);
  ASSERT_EQ(whole.status, 0);
  // An empty selection would let the comparisons below pass without proving anything.
  ASSERT_FALSE(whole.names.empty());

  // One shard must equal the whole run, three do not divide ten checks evenly, and ten are more
  // than some selections hold: "filter odd" leaves five checks, so shards 5 to 9 of 10 are empty.
  for (std::uint64_t total : {1u, 3u, 10u}) {
    // A multiset keeps duplicates, so a check that two shards both ran makes the union larger than
    // the whole run instead of vanishing in it.
    std::multiset<std::string> union_of_shards;
    for (std::uint64_t index = 0; index < total; ++index) {
      SCOPED_TRACE(GetParam().label + " shard " + std::to_string(index) + " of " +
                   std::to_string(total));
      RunOptions sharded = options;
      sharded.bazel.shard = runner::Shard{index, total};
      const Ran plain_order = run(sharded, kTen);
      // The order may differ under a seed but the membership may not. Separate shard processes
      // could otherwise shuffle differently, and a check would run twice or not at all.
      sharded.shuffle_seed = 42;
      const Ran shuffled = run(sharded, kTen);
      EXPECT_EQ(as_set(shuffled.names), as_set(plain_order.names));
      EXPECT_EQ(plain_order.names.size(), as_set(plain_order.names).size());
      // Checks of other shards count as filtered out.
      EXPECT_EQ(plain_order.state.selected_total, plain_order.names.size());
      // For the whole table, shard 0 of 3 keeps c0, c3, c6 and c9, so selected_total is 4 and the
      // other 6 count as filtered out.
      EXPECT_EQ(plain_order.state.filtered_out, kTen.size() - plain_order.names.size());
      union_of_shards.insert(plain_order.names.begin(), plain_order.names.end());
    }
    EXPECT_EQ(union_of_shards, std::multiset<std::string>(whole.names.begin(), whole.names.end()))
        << GetParam().label << ", " << total << " shards";
  }
}

INSTANTIATE_TEST_SUITE_P(Selections, ShardArithmetic,
                         testing::Values(Narrowing{"whole table", {}, {}},
                                         Narrowing{"filter odd", {"odd"}, {}},
                                         Narrowing{"skip c3 and even", {}, {"c3", "even"}},
                                         Narrowing{"filter even, skip c4", {"even"}, {"c4"}}),
                         [](const testing::TestParamInfo<Narrowing>& info) {
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name, so the rest is replaced: "filter even, skip c4"
                           // becomes filter_even__skip_c4. The labels must still differ after
                           // that.
                           std::string name;
                           // The cast is needed because std::isalnum is undefined for a negative
                           // char.
                           for (char c : info.param.label)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(ShardAssignment, PositionModuloTotalCountedInTheSelection) {
  runner::install_capturing_streams();
  RunOptions options;
  // One worker makes the checks finish in table order, which the comparisons of whole vectors here
  // rely on.
  options.worker_count = 1;
  options.bazel.shard = runner::Shard{1, 3};
  // Positions 1, 4 and 7 are those that leave 1 when divided by 3.
  EXPECT_EQ(run(options, kTen).names, (std::vector<std::string>{"c1_odd", "c4_even", "c7_odd"}));
  // Positions count after the filter: the odd checks are c1, c3, c5, c7, c9.
  options.name_filters = {"odd"};
  // Among the five odd checks, positions 1 and 4 hold c3 and c9. Counting in the whole table
  // instead would have given c1 and c7.
  EXPECT_EQ(run(options, kTen).names, (std::vector<std::string>{"c3_odd", "c9_odd"}));
  options.bazel.shard = runner::Shard{9, 10};
  // Five checks fill positions 0 to 4, so shard 9 of 10 gets nothing. An empty shard is an
  // ordinary run, not an error.
  EXPECT_EQ(run(options, kTen).names, std::vector<std::string>{});
}

using Variables = std::map<std::string, std::string, std::less<>>;

// Stands in for the process environment. The map is captured by reference and must outlive the
// lookup. A name that is missing answers nullopt, which is distinct from a variable set to empty
// text; the flag beside the bytes tells whether they are valid UTF-8.
runner::VariableLookup lookup_in(const Variables& variables) {
  return [&variables](std::string_view name) -> std::optional<platform::EnvValue> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return platform::EnvValue{found->second, platform::is_valid_utf8(found->second)};
  };
}

TEST(ShardVariables, MalformedValuesAreRefusedWithTheirMessage) {
  struct Case {
    Variables variables;
    std::string message;
  };
  // Besides plain non-numbers, the cases cover the edges. 18446744073709551616 is 2 to the 64th,
  // one more than 64 bits hold, and must be refused rather than wrap to 0. An index equal to the
  // total is one past the last shard. Where both values are malformed, the message is about the
  // total. A lone variable is refused for its missing partner before its own text is judged, as
  // the last index case shows.
  const Case cases[] = {
      {{{"TEST_TOTAL_SHARDS", "3"}}, "TEST_TOTAL_SHARDS is `3`, but TEST_SHARD_INDEX is not set."},
      {{{"TEST_SHARD_INDEX", "0"}}, "TEST_SHARD_INDEX is `0`, but TEST_TOTAL_SHARDS is not set."},
      {{{"TEST_TOTAL_SHARDS", "three"}, {"TEST_SHARD_INDEX", "0"}},
       "TEST_TOTAL_SHARDS is `three`, should be a positive integer."},
      {{{"TEST_TOTAL_SHARDS", ""}, {"TEST_SHARD_INDEX", "0"}},
       "TEST_TOTAL_SHARDS is ``, should be a positive integer."},
      {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
       "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
      {{{"TEST_TOTAL_SHARDS", "-3"}, {"TEST_SHARD_INDEX", "0"}},
       "TEST_TOTAL_SHARDS is `-3`, should be a positive integer."},
      {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "1.0"}},
       "TEST_SHARD_INDEX is `1.0`, should be a non-negative integer."},
      {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", " 1"}},
       "TEST_SHARD_INDEX is ` 1`, should be a non-negative integer."},
      {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
       "TEST_SHARD_INDEX is `3`, should be less than TEST_TOTAL_SHARDS is `3`."},
      {{{"TEST_TOTAL_SHARDS", "18446744073709551616"}, {"TEST_SHARD_INDEX", "0"}},
       "TEST_TOTAL_SHARDS is `18446744073709551616`, should be a positive integer."},
      // A value that is not text is set, and not a number; it shows with U+FFFD.
      {{{"TEST_TOTAL_SHARDS", "3\xff"}, {"TEST_SHARD_INDEX", "0\xff"}},
       "TEST_TOTAL_SHARDS is `3\xef\xbf\xbd`, should be a positive integer."},
      {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "\xff"}},
       "TEST_SHARD_INDEX is `\xef\xbf\xbd`, should be a non-negative integer."},
      {{{"TEST_SHARD_INDEX", "0\xff"}},
       "TEST_SHARD_INDEX is `0\xef\xbf\xbd`, but TEST_TOTAL_SHARDS is not set."},
      {{{"TESTBRIDGE_TEST_ONLY", "stdin\xff"}},
       "TESTBRIDGE_TEST_ONLY is `stdin\xef\xbf\xbd`, should be valid Unicode text."},
  };
  for (const Case& c : cases) {
    const auto read = runner::read_bazel_protocol(lookup_in(c.variables));
    // Fatal, because the next line reads the error, which exists only after a refusal.
    ASSERT_FALSE(read.has_value()) << c.message;
    EXPECT_EQ(read.error(), c.message);
  }
}

// Two ends of the accepted range: nothing set gives no shard and no files, and a full set gives
// each value back. Index 9 of 10 is the highest index that a total of 10 allows.
TEST(ShardVariables, WellFormedValuesAndAbsentOnes) {
  const Variables none;
  const auto absent = runner::read_bazel_protocol(lookup_in(none));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent.value().shard);
  EXPECT_FALSE(absent.value().xml_output_file);
  EXPECT_FALSE(absent.value().test_filter);

  const Variables all = {{"TEST_TOTAL_SHARDS", "10"},          {"TEST_SHARD_INDEX", "9"},
                         {"TEST_SHARD_STATUS_FILE", "status"}, {"XML_OUTPUT_FILE", "test.xml"},
                         {"TESTBRIDGE_TEST_ONLY", "stdin"},    {"TEST_PREMATURE_EXIT_FILE", ""}};
  const auto read = runner::read_bazel_protocol(lookup_in(all));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read.value().shard);
  EXPECT_EQ(read.value().shard->index, 9u);
  EXPECT_EQ(read.value().shard->total, 10u);
  EXPECT_EQ(read.value().shard_status_file, "status");
  EXPECT_EQ(read.value().xml_output_file, "test.xml");
  EXPECT_EQ(read.value().test_filter, "stdin");
  EXPECT_FALSE(read.value().premature_exit_file);  // empty counts as absent
}

// File variables that are not text: on POSIX a path is bytes and names its
// file as it is; on Windows, where names are UTF-16, it is refused.
TEST(FileVariables, APathThatIsNotTextIsTakenAsItIsOrRefused) {
  using Field = std::optional<std::string> runner::BazelProtocol::*;
  // Pairs a variable's name with a pointer to the field it fills, so that one loop puts the three
  // file variables to the same test.
  const std::pair<std::string_view, Field> files[] = {
      {runner::kShardStatusFileVariable, &runner::BazelProtocol::shard_status_file},
      {runner::kXmlOutputFileVariable, &runner::BazelProtocol::xml_output_file},
      {runner::kPrematureExitFileVariable, &runner::BazelProtocol::premature_exit_file},
  };
  for (const auto& [variable, field] : files) {
    // The byte 0xff occurs nowhere in valid UTF-8. Where it is accepted, it must arrive unchanged
    // in the field; in a refusal's message it shows as U+FFFD, the bytes ef bf bd.
    const Variables variables = {{std::string(variable), "out\xff.xml"}};
    const auto read = runner::read_bazel_protocol(lookup_in(variables));
    if (platform::kPathsAreBytes) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read.value().*field, "out\xff.xml") << variable;
    } else {
      ASSERT_FALSE(read.has_value()) << variable;
      EXPECT_EQ(read.error(),
                std::string(variable) + " is `out\xef\xbf\xbd.xml`, should be valid Unicode text.");
    }
  }
}

TEST(TestFilter, ActsAsTheOneFilterWhenTheCommandLineGivesNone) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> variable;
    std::vector<std::string> filters;
  };
  // A filter on the command line replaces the variable's instead of joining it: "message" wins
  // over "stdin". A flag such as --exact is no filter, so the variable still applies there. An
  // empty variable gives no filter at all, the same as an unset one.
  const Case cases[] = {
      {{"prog"}, "stdin", {"stdin"}},
      {{"prog", "message"}, "stdin", {"message"}},
      {{"prog", "--exact"}, "stdin_body_accepted", {"stdin_body_accepted"}},
      {{"prog"}, "", {}},
      {{"prog"}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // Clears the runner's variables first. This test may itself run under Bazel, whose own
    // settings would otherwise leak into the parse.
    intake_test::EnvironmentScope scope;
    intake_test::set_variable(runner::kTestFilterVariable, c.variable);
    const auto parsed = runner::parse_run_options(c.args);
    ASSERT_TRUE(std::holds_alternative<runner::Accepted>(parsed));
    EXPECT_EQ(std::get<runner::Accepted>(parsed).options.name_filters, c.filters)
        << c.variable.value_or("-");
  }
}

// The same refusal as in the table above, but reached through the real environment and the option
// parser. With two shards the valid indexes are 0 and 1, so 2 is the first one refused.
TEST(ShardVariables, AMalformedValueIsARefusalOfTheParse) {
  intake_test::EnvironmentScope scope({{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "2"}});
  const auto parsed = runner::parse_run_options(std::vector<std::string>{"prog"});
  ASSERT_TRUE(std::holds_alternative<runner::Refusal>(parsed));
  EXPECT_EQ(std::get<runner::Refusal>(parsed).message,
            "TEST_SHARD_INDEX is `2`, should be less than TEST_TOTAL_SHARDS is `2`.");
}

// Reads in binary mode, so line ends are compared as written. A file that cannot be opened gives
// an empty string, just like an empty file; where the difference matters, a test must also ask
// whether the file exists.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// A failure to get the type, whatever its cause, counts as absent.
bool exists(const std::string& path) { return platform::file_type(path).has_value(); }

// GoogleTest builds a new fixture for each test, so the tests do not see each other's files, and a
// listing of the scratch directory shows just what the test at hand left there.
class ProtocolFiles : public testing::Test {
 protected:
  void SetUp() override { runner::install_capturing_streams(); }

  std::string in_directory(std::string_view name) const { return scratch_.at(name); }

  intake_test::ScratchDirectory scratch_{"bazel-protocol-test"};
};

// The failing check sits at position 1 on purpose: a full run ends with 101, while shard 0 of 2
// keeps positions 0 and 2 and passes.
const std::array kMixed = {plain("a_passes"), plain("b_fails", fails_with_output),
                           plain("c_passes")};

// The run's own JUnit form on standard output (here a buffer) and the file
// get the same document, byte for byte.
TEST_F(ProtocolFiles, TheJunitFileIsTheDocumentOfTheJunitForm) {
  for (bool show_output : {false, true}) {
    const std::string xml = in_directory(show_output ? "shown.xml" : "test.xml");
    RunOptions options;
    options.worker_count = 1;
    options.show_output = show_output;
    options.bazel.xml_output_file = xml;
    std::string on_stdout;
    const int status = runner::run_checks_with(
        options, kMixed,
        [&](const runner::FormSettings& given) {
          return runner::make_junit_report(given, [&](std::string_view text) {
            on_stdout += text;
            return platform::Result<void>{};
          });
        },
        runner::kRunningLongAfter);
    EXPECT_EQ(status, 101);
    EXPECT_NE(on_stdout.find("<failure type=\"assert\"/><system-out><![CDATA[line one]]>"),
              std::string::npos)
        << on_stdout;
    EXPECT_EQ(read_file(xml), on_stdout) << "show output " << show_output;
    EXPECT_FALSE(exists(xml + ".partial"));
  }
}

TEST_F(ProtocolFiles, TheJunitFileOfAShardCountsOnlyItsChecksAndReplacesAnOldOne) {
  const std::string xml = in_directory("test.xml");
  // The old text is there to be replaced. It also guards against a leftover tail: the whole file
  // is compared below, so any byte of the earlier document would show.
  ASSERT_TRUE(
      platform::write_file(xml, "an older and much longer document than the new one").has_value());
  RunOptions options;
  options.worker_count = 1;
  options.bazel.xml_output_file = xml;
  options.bazel.shard = runner::Shard{0, 2};
  // The failing check belongs to shard 1, so this shard passes and its document counts two tests
  // and no failure.
  EXPECT_EQ(run(options, kMixed).status, 0);
  EXPECT_EQ(read_file(xml),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
            "package=\"test\" id=\"0\" errors=\"0\" failures=\"0\" tests=\"2\" skipped=\"0\" >"
            "<testcase classname=\"integration\" name=\"a_passes\" time=\"0\"/>"
            "<testcase classname=\"integration\" name=\"c_passes\" time=\"0\"/>"
            "<system-out/><system-err/></testsuite></testsuites>\n");
}

TEST_F(ProtocolFiles, StatusAndPrematureExitFilesStandBeforeTheRunAndTheJunitFileOnlyAfter) {
  const std::string status = in_directory("status");
  const std::string premature = in_directory("premature");
  const std::string xml = in_directory("test.xml");
  ASSERT_TRUE(platform::write_file(status, "").has_value());
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  // Sets the time of the existing status file back by two days, far more than any coarseness of
  // file times, so a later time after the run proves that the run touched it.
  std::filesystem::last_write_time(std::filesystem::path(status), long_ago);

  RunOptions options;
  options.worker_count = 1;
  options.bazel.shard_status_file = status;
  options.bazel.premature_exit_file = premature;
  options.bazel.xml_output_file = xml;
  // Starts as false, so the test also fails if the probe is not called at all.
  bool as_the_run_begins = false;
  const Ran ran = run(options, kMixed, [&] {
    // Seen from inside the run: the status and premature-exit files must already stand, while the
    // JUnit file must not exist before its document is finished.
    as_the_run_begins = exists(status) && exists(premature) && !exists(xml);
  });
  EXPECT_EQ(ran.status, 101);
  EXPECT_TRUE(as_the_run_begins);
  EXPECT_TRUE(exists(xml));
  EXPECT_TRUE(exists(status));
  EXPECT_GT(std::filesystem::last_write_time(std::filesystem::path(status)), long_ago);
  // Gone although a check failed: a failed check is still a normal end of the run. The file is
  // meant to stay behind when the run does not reach its end.
  EXPECT_FALSE(exists(premature));
}

// Sorted, because a directory is listed in no particular order and the tests compare the result
// with a fixed list.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The protocol files' steps around a run without checks; answers the
// failure a run would report.
platform::Result<void, runner::OutputFailure> run_protocol(const RunOptions& options) {
  runner::ProtocolFiles files(options.bazel);
  if (auto begun = files.begin(); !begun) return begun;
  return files.end();
}

// What stood at a protocol file's name before the run stays as it was: its
// content, and a link's target, are never touched; nothing is made where a
// dangling link points.
// The premature-exit file goes at the end only while it is still the file the
// run made: whatever a tool put in its place stays.
TEST_F(ProtocolFiles, OnlyThePrematureExitFileTheRunMadeIsRemoved) {
  const std::string name = in_directory("premature");
  struct Case {
    std::string label;
    std::function<void()> replace;  // after begin(), before end()
    bool removed;
  };
  std::vector<Case> cases = {
      {"left as made", [] {}, true},
      {"replaced by a folder tree",
       [&] {
         std::filesystem::remove(name);
         ASSERT_TRUE(platform::create_directories(platform::join_path(name, "inner")));
         ASSERT_TRUE(platform::write_file(platform::join_path(name, "kept.txt"), "tool's"));
       },
       false},
  };
  // A file made anew under the name may get the same inode number on POSIX,
  // so only what is no regular file is a replacement the system can tell.
  if (platform::kPathsAreBytes) {
    cases.push_back({"replaced by a link",
                     [&] {
                       std::filesystem::remove(name);
                       std::filesystem::create_symlink(in_directory("elsewhere"), name);
                     },
                     false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    runner::BazelProtocol protocol;
    protocol.premature_exit_file = name;
    runner::ProtocolFiles files(protocol);
    ASSERT_TRUE(files.begin().has_value());
    ASSERT_TRUE(exists(name));
    c.replace();
    const auto ended = files.end();
    EXPECT_TRUE(ended.has_value());
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(name)), !c.removed);
    std::filesystem::remove_all(name);
  }
}

TEST_F(ProtocolFiles, StatusAndPrematureExitFilesLeaveWhatStoodThereAlone) {
  const std::string victim = in_directory("victim.txt");
  ASSERT_TRUE(platform::write_file(victim, "the user's data").has_value());
  const std::string nowhere = in_directory("nowhere");
  struct Case {
    std::string label;
    std::function<void(const std::string&)> plant;  // before the run, at the file's name
    bool status_file;                               // else the premature-exit file
    std::string content_after;                      // of the name, followed, after the run
  };
  auto with_content = [](const std::string& path) {
    ASSERT_TRUE(platform::write_file(path, "written by someone else").has_value());
  };
  auto nothing = [](const std::string&) {};
  std::vector<Case> cases = {
      {"status file with content", with_content, true, "written by someone else"},
      {"missing status file", nothing, true, ""},
      {"premature-exit file of an earlier run", with_content, false, "written by someone else"},
  };
  if (platform::kPathsAreBytes) {
    auto link_to_victim = [&victim](const std::string& path) {
      std::filesystem::create_symlink(victim, path);
    };
    auto link_to_nowhere = [&nowhere](const std::string& path) {
      std::filesystem::create_symlink(nowhere, path);
    };
    cases.push_back({"status file a link", link_to_victim, true, "the user's data"});
    cases.push_back({"premature-exit file a link", link_to_victim, false, "the user's data"});
    cases.push_back({"status file a dangling link", link_to_nowhere, true, ""});
    cases.push_back({"premature-exit file a dangling link", link_to_nowhere, false, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = in_directory("protocol_file");
    std::filesystem::remove(name);
    std::filesystem::remove(nowhere);
    c.plant(name);
    RunOptions options;
    (c.status_file ? options.bazel.shard_status_file : options.bazel.premature_exit_file) = name;
    // A step that keeps trying what cannot succeed would never return.
    auto running = std::async(std::launch::async, [&options] { return run_protocol(options); });
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "%s: the protocol files' steps did not end\n", c.label.c_str());
      std::_Exit(1);
    }
    const auto ran = running.get();
    ASSERT_TRUE(ran.has_value()) << ran.error().what << ": " << ran.error().error.debug();
    // The status file stays (made when missing); a premature-exit file that
    // the run did not make is not the run's to remove.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(name)));
    EXPECT_EQ(read_file(name), c.content_after);
    EXPECT_EQ(read_file(victim), "the user's data");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
  }
}

// A planted link where the old fixed temporary name was, a device or a pipe
// at the path, a full device: the JUnit file never writes through a link,
// never replaces what is not a regular file, and leaves no temporary behind.
#ifndef _WIN32
TEST_F(ProtocolFiles, TheJunitFileNeverFollowsAPlantedLinkAtItsTemporaryName) {
  const std::string xml = in_directory("test.xml");
  const std::string precious = in_directory("precious.txt");
  ASSERT_TRUE(platform::write_file(precious, "precious").has_value());
  std::filesystem::create_symlink(precious, xml + ".partial");
  RunOptions options;
  options.worker_count = 1;
  options.bazel.xml_output_file = xml;
  EXPECT_EQ(run(options, kMixed).status, 101);
  EXPECT_EQ(read_file(precious), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(xml));
  EXPECT_TRUE(read_file(xml).starts_with("<?xml")) << read_file(xml);
  // The permissions any new file gets, not a temporary file's owner-only ones.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat info;
  ASSERT_EQ(::stat(xml.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  EXPECT_TRUE(std::filesystem::is_symlink(xml + ".partial"));
  EXPECT_EQ(names_in(scratch_.path()),
            (std::vector<std::string>{"precious.txt", "test.xml", "test.xml.partial"}));
}

TEST_F(ProtocolFiles, AJunitPathThatIsAPipeIsWrittenInPlace) {
  const std::string fifo = in_directory("test.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // An open read end lets the write go through without waiting; the
  // document fits in the pipe's buffer.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  const std::string document = "<testsuites/>\n";
  const auto written = platform::write_file_whole(fifo, document);
  char buffer[256];
  // The pipe is read and closed before any assertion on the write, so a failed assertion does not
  // leave the descriptor open. The document is 14 bytes, well within the buffer.
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  ASSERT_TRUE(written.has_value()) << written.error().debug();
  // A read that fails answers -1, which would become an enormous length if converted, so it is
  // taken as empty.
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), document);
  // Renaming a finished file onto the path would have put a regular file in the pipe's place.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"test.fifo"});
}

TEST_F(ProtocolFiles, AJunitPathThatIsADeviceIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  struct Case {
    std::string label;
    dev_t device;
    std::optional<platform::ErrorKind> refused;
  };
  // On Linux, character device 1,3 is the null device and takes any write, and 1,7 is the full
  // device, where a write fails for lack of space. The nodes are copies in the scratch directory,
  // so the system's own are not at risk.
  const Case cases[] = {
      {"copy of /dev/null", makedev(1, 3), std::nullopt},
      {"copy of /dev/full", makedev(1, 7), platform::ErrorKind::StorageFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string node = in_directory("device");
    // mknod refuses a name that exists, so the node of the previous case has to go first.
    std::filesystem::remove(node);
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, c.device), 0) << std::strerror(errno);
    const auto written = platform::write_file_whole(node, "<testsuites/>\n");
    if (c.refused) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().kind(), *c.refused) << written.error().debug();
    } else {
      EXPECT_TRUE(written.has_value()) << written.error().debug();
    }
    // Checked after the refused write too: a failure must neither replace the node nor leave a
    // temporary file beside it.
    EXPECT_TRUE(std::filesystem::is_character_file(node));
    EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"device"});
  }
}
#endif

#ifdef _WIN32
// NUL is a device wherever it is named: it is written in place, and no file
// is made for it (a temporary name beside it would be the device too).
TEST_F(ProtocolFiles, AJunitPathThatIsTheNullDeviceIsWrittenInPlace) {
  for (const std::string& path : {std::string("NUL"), in_directory("NUL")}) {
    const auto written = platform::write_file_whole(path, "<testsuites/>\n");
    EXPECT_TRUE(written.has_value()) << path << ": " << written.error().debug();
  }
  EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{});
}
#endif

// Concurrent writers of one path each succeed, and the file ends as one of
// their documents, whole.
TEST_F(ProtocolFiles, ConcurrentWritersOfOneJunitPathEachWriteAWholeDocument) {
  constexpr int kWriters = 80;
  const std::string xml = in_directory("test.xml");
  std::vector<std::string> documents;
  for (int i = 0; i < kWriters; ++i) {
    // One repeated character per writer, from '!' (33) for writer 0 to 'p' (112) for writer 79.
    // The documents all differ, so a mixture of two of them would match none.
    documents.push_back(std::string(16 * 1024, static_cast<char>('!' + i)) + "\n");
  }
  // Sized before the threads start, with one slot for each writer, so no two threads touch the
  // same element and no lock is needed.
  std::vector<std::optional<platform::Error>> failures(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before these variables go.
    writers.emplace_back([&, i] {
      if (auto written = platform::write_file_whole(xml, documents[i]); !written) {
        failures[i] = written.error();
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (int i = 0; i < kWriters; ++i) {
    // The text after << is evaluated only when the expectation fails, so an empty slot is not
    // dereferenced.
    EXPECT_FALSE(failures[i]) << "writer " << i << ": " << failures[i]->debug();
  }
  // Which writer comes last is left open; the file just has to equal one document in full.
  EXPECT_NE(std::find(documents.begin(), documents.end(), read_file(xml)), documents.end());
  EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"test.xml"});
}

TEST_F(ProtocolFiles, WithoutTheVariablesNoFileIsMade) {
  RunOptions options;
  options.worker_count = 1;
  EXPECT_EQ(run(options, kMixed).status, 101);
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(scratch_.path())));
}

// Sets a variable for the life of the scope and puts the old value back.
class VariableOverride {
 public:
  VariableOverride(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), saved_(platform::env_text(name_)) {
    intake_test::set_variable(name_, std::move(value));
  }
  // A variable that was not set before is saved as nullopt and so ends up unset again, not empty.
  ~VariableOverride() { intake_test::set_variable(name_, saved_); }
  // A copy would put the old value back a second time, at the end of its own life.
  VariableOverride(const VariableOverride&) = delete;
  VariableOverride& operator=(const VariableOverride&) = delete;

 private:
  // Must stay declared before saved_: members are initialised in the order of declaration, and
  // saved_ looks up the variable by this name.
  std::string name_;
  std::optional<std::string> saved_;
};

// Turns a failure into text, so that it shows up in a comparison with its reason.
std::string temp_directory_text() {
  auto temp = platform::temp_directory();
  return temp.has_value() ? temp.value() : "error: " + temp.error().debug();
}

#ifdef _WIN32
// The system's temporary path follows TMP and TEMP, which every session
// sets; TEST_TMPDIR plays no part.
TEST(TemporaryBase, TestTmpdirLeavesTheSystemsTemporaryPathAlone) {
  // Taken before the override, since the answer depends on the machine and cannot be written down
  // here.
  const std::string system_answer = temp_directory_text();
  VariableOverride test_tmpdir("TEST_TMPDIR", "C:\\bazel\\test_tmp");
  EXPECT_EQ(temp_directory_text(), system_answer);
}
#else
TEST(TemporaryBase, TestTmpdirServesWhenTmpdirIsNotSet) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::optional<std::string> test_tmpdir;
    std::string base;
  };
  // TMPDIR comes first, then TEST_TMPDIR, then /tmp. An empty value counts as not set, for either
  // variable, and a trailing slash is dropped: /bazel/test_tmp/ gives /bazel/test_tmp.
  const Case cases[] = {
      {std::nullopt, "/bazel/test_tmp", "/bazel/test_tmp"},
      {"", "/bazel/test_tmp/", "/bazel/test_tmp"},
      {"/tmpdir", "/bazel/test_tmp", "/tmpdir"},
      {std::nullopt, std::nullopt, "/tmp"},
      {std::nullopt, "", "/tmp"},
  };
  for (const Case& c : cases) {
    VariableOverride tmpdir("TMPDIR", c.tmpdir);
    VariableOverride test_tmpdir("TEST_TMPDIR", c.test_tmpdir);
    EXPECT_EQ(temp_directory_text(), c.base)
        << c.tmpdir.value_or("-") << " " << c.test_tmpdir.value_or("-");
  }
}
#endif

std::string frontend_runner() { return intake_test::program_beside_this_test("frontend_runner"); }

// Whole runner processes. The child inherits this process's environment, so
// the scope clears every runner and protocol variable first.
class ProtocolProcess : public ProtocolFiles {
 protected:
  ChildResult run_runner(const std::vector<std::string>& args,
                         const std::vector<platform::EnvOverride>& env) {
    return run_child(frontend_runner(), args, env);
  }
  // Built with the fixture, before the test's body, so the children start without protocol
  // variables except those that a test passes itself.
  intake_test::EnvironmentScope clean_environment_;
};

TEST_F(ProtocolProcess, AMalformedShardValueEndsTheProcessBeforeAnyCheckRuns) {
  const std::string premature = in_directory("premature");
  const auto result = run_runner({}, {{"TEST_TOTAL_SHARDS", "3"},
                                      {"TEST_SHARD_INDEX", "x"},
                                      {"TEST_PREMATURE_EXIT_FILE", premature}});
  EXPECT_EQ(result.exit_status, 101u);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_EQ(result.stderr_bytes,
            "error: TEST_SHARD_INDEX is `x`, should be a non-negative integer.\n");
  EXPECT_FALSE(exists(premature));
}

#ifndef _WIN32
// Bytes that are not UTF-8: a shard value is set and not a number, a filter
// of check names must be text (else it would select nothing, and the run
// pass), and the file variables are paths, which on POSIX name their files
// byte for byte.
TEST_F(ProtocolProcess, ValuesThatAreNotTextAreRefusedOrTakenAsPaths) {
  struct Refused {
    std::vector<platform::EnvOverride> env;
    std::string error;
  };
  const Refused refusals[] = {
      {{{"TEST_TOTAL_SHARDS", "3\xff"}, {"TEST_SHARD_INDEX", "0\xff"}},
       "error: TEST_TOTAL_SHARDS is `3\xef\xbf\xbd`, should be a positive integer.\n"},
      {{{"TESTBRIDGE_TEST_ONLY", "alpha\xff"}},
       "error: TESTBRIDGE_TEST_ONLY is `alpha\xef\xbf\xbd`, should be valid Unicode text.\n"},
  };
  for (const Refused& c : refusals) {
    const auto refused = run_runner({}, c.env);
    EXPECT_EQ(refused.exit_status, 101u) << c.error;
    EXPECT_EQ(refused.stdout_bytes, "");
    EXPECT_EQ(refused.stderr_bytes, c.error);
  }

  const std::string xml = in_directory("test\xff.xml");
  const std::string premature = in_directory("premature\xfe");
  const std::string status = in_directory("status\xfd");
  const auto ran = run_runner({"alpha"}, {{"XML_OUTPUT_FILE", xml},
                                          {"TEST_PREMATURE_EXIT_FILE", premature},
                                          {"TEST_SHARD_STATUS_FILE", status}});
  EXPECT_EQ(ran.exit_status, 0u) << ran.stderr_bytes;
  EXPECT_NE(read_file(xml).find("name=\"alpha_passes\""), std::string::npos) << read_file(xml);
  EXPECT_EQ(names_in(scratch_.path()), (std::vector<std::string>{"status\xfd", "test\xff.xml"}));
}

// A file-size limit of 0 makes every write to a regular file fail (SIGXFSZ
// ignored, so the write answers EFBIG): the JUnit file fails as an output
// failure, and its temporary file goes.
TEST_F(ProtocolProcess, AJunitFileThatCannotGrowLeavesNoTemporaryFile) {
  const std::string xml = in_directory("test.xml");
  const std::string premature = in_directory("premature");
  const auto result = run_child(
      "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 0 && exec \"$0\" alpha", frontend_runner()},
      {{"XML_OUTPUT_FILE", xml}, {"TEST_PREMATURE_EXIT_FILE", premature}});
  EXPECT_EQ(result.exit_status, 101u) << result.stderr_bytes;
  // The error names the file that could not grow.
  EXPECT_TRUE(result.stderr_bytes.starts_with(
      "error: writing the JUnit file failed: Custom { kind: FileTooLarge, error: PathError { "
      "path: \"" +
      xml + ".partial-"))
      << result.stderr_bytes;
  // The premature-exit file is empty, so the limit lets it be made; it stays
  // as the run did not end normally.
  EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"premature"});
}
#endif

TEST_F(ProtocolProcess, AShardWithItsFilesAndTheFilterFromTheVariable) {
  const std::string xml = in_directory("test.xml");
  const std::string premature = in_directory("premature");
  const std::string status = in_directory("status");
  // "l" selects alpha_passes, caf\xc3\xa9_says_hello, delta_bench and
  // epsilon_should_fail; shard 0 of 2 keeps positions 0 and 2. The benchmark
  // runs as a plain check.
  const auto result =
      run_runner({"-q", "--test-threads", "1"}, {{"TESTBRIDGE_TEST_ONLY", "l"},
                                                 {"TEST_TOTAL_SHARDS", "2"},
                                                 {"TEST_SHARD_INDEX", "0"},
                                                 {"XML_OUTPUT_FILE", xml},
                                                 {"TEST_SHARD_STATUS_FILE", status},
                                                 {"TEST_PREMATURE_EXIT_FILE", premature}});
  EXPECT_EQ(result.exit_status, 0u) << result.stderr_bytes;
  // Four of the five checks match the filter and the shard keeps two of them, so the one filtered
  // out by name and the two of the other shard add up to 3. The time at the end varies, so only
  // the beginning is compared.
  EXPECT_TRUE(result.stdout_bytes.starts_with(
      "\nrunning 2 tests\n..\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
      "3 filtered out; finished in "))
      << result.stdout_bytes;
  EXPECT_NE(read_file(xml).find("tests=\"2\""), std::string::npos) << read_file(xml);
  EXPECT_NE(read_file(xml).find("name=\"alpha_passes\""), std::string::npos);
  EXPECT_NE(read_file(xml).find("name=\"delta_bench\""), std::string::npos);
  EXPECT_TRUE(exists(status));
  EXPECT_FALSE(exists(premature));
}

TEST_F(ProtocolProcess, AJunitFileThatCannotBeWrittenIsAnOutputFailure) {
  const std::string xml = platform::join_path(in_directory("missing"), "test.xml");
  const std::string premature = in_directory("premature");
  const auto result =
      run_runner({"alpha"}, {{"XML_OUTPUT_FILE", xml}, {"TEST_PREMATURE_EXIT_FILE", premature}});
  EXPECT_EQ(result.exit_status, 101u);
  EXPECT_TRUE(result.stdout_bytes.find("test alpha_passes ... ok\n") != std::string::npos)
      << result.stdout_bytes;
  EXPECT_TRUE(result.stderr_bytes.starts_with(
      "error: writing the JUnit file failed: Custom { kind: NotFound, error: PathError { path: " +
      platform::debug_quote(xml) + ", err: Os { code: "))
      << result.stderr_bytes;
  EXPECT_NE(result.stderr_bytes.find("kind: NotFound"), std::string::npos) << result.stderr_bytes;
  EXPECT_TRUE(result.stderr_bytes.ends_with(" }\n")) << result.stderr_bytes;
  // The run did not end normally: the premature-exit file stays.
  EXPECT_TRUE(exists(premature));
}

TEST_F(ProtocolProcess, AListingTakesTheFilterButIsNotSharded) {
  const auto result = run_runner(
      {"--list"},
      {{"TESTBRIDGE_TEST_ONLY", "l"}, {"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}});
  EXPECT_EQ(result.exit_status, 0u) << result.stderr_bytes;
  // Shard 1 of 2 would keep only the second and fourth name. All four that match "l" are listed,
  // so the shard variables had no effect here.
  EXPECT_EQ(result.stdout_bytes,
            "alpha_passes: test\ncaf\xc3\xa9_says_hello: test\ndelta_bench: benchmark\n"
            "epsilon_should_fail: test\n\n3 tests, 1 benchmark\n");
}

}  // namespace
