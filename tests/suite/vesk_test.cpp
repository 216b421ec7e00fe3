// The reference alarm tool: what it accepts, what it refuses (each with its
// own status and one line on standard error) and the alarm file it stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "suite/tool_launcher.hpp"
#include "tests/support/suite_child.hpp"

namespace {

// One row of the table at the end of the file, which NewAlarm runs as one launch of the tool. The
// rows fill the fields by position, so their order must not change without changing each row. For
// stdin_bytes, {} means no input is set, while "" sets an empty one.
struct VeskCase {
  std::string label;
  std::vector<std::string> args;  // after "new-alarm"; "{msg}" stands for the message file
  std::optional<std::string> stdin_bytes;
  bool with_home = true;
  std::uint32_t status;
  std::string body;  // the stored body, for status 0
};

// GoogleTest finds this by argument-dependent lookup and prints the label where it would otherwise
// dump the bytes of the struct.
void PrintTo(const VeskCase& c, std::ostream* os) { *os << c.label; }

struct AlarmRecord {
  long long created = 0;
  long long due = 0;
  unsigned long long body_length = 0;
  std::string body;
};

// The stored alarm: fixed lines with three numbers in them, then the body;
// nullopt when the text does not have that form.
std::optional<AlarmRecord> read_record(std::string_view text) {
  // Both lambdas consume what they match from the front of the by-value view, so each call starts
  // where the last success ended. The caller's text is untouched.
  const auto literal = [&text](std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
  };
  // Takes the longest run of decimal digits: from "3600\nbody" it stores 3600 and leaves "\nbody".
  // A sign or a space counts as no digits and fails.
  const auto number = [&text](auto& value) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return false;
    value = std::stoll(std::string(text.substr(0, digits)));
    text.remove_prefix(digits);
    return true;
  };
  AlarmRecord record;
  // The order of the calls is the file format. || stops at the first mismatch, so no later part is
  // tried against the wrong position.
  if (!literal("vesk-alarm 1\nid: test-id\ncreated: ") || !number(record.created) ||
      !literal("\ndue: ") || !number(record.due) || !literal("\nbody-length: ") ||
      !number(record.body_length) || !literal("\n\n")) {
    return std::nullopt;
  }
  // The rest is taken whole, not cut to body_length, so that the test can compare the stated
  // length and the actual bytes separately.
  record.body = std::string(text);
  return record;
}

class VeskTest : public ::testing::TestWithParam<VeskCase> {
 protected:
  void SetUp() override {
    scratch_.emplace(runner::expect_ok(suite::HomeDir::create()));
    message_file_ = platform::join_path(scratch_->path(), "msg.txt");
    qrn_home_ = platform::join_path(scratch_->path(), "qrn");
    // The trailing newline matters: the MessageFile row expects it to be kept in the stored body.
    ASSERT_TRUE(platform::write_file(message_file_, "reminder from file\n").has_value());
    // Only the home itself is made here. Its "alarms" directory is left for the tool to create.
    ASSERT_TRUE(platform::create_directory(qrn_home_).has_value());
  }

  std::string alarm_path() const {
    return platform::join_path(platform::join_path(qrn_home_, "alarms"), "test-id.alarm");
  }

  std::optional<suite::HomeDir> scratch_;
  std::string message_file_, qrn_home_;
};

// Binary mode keeps line endings as stored on Windows too. A file that cannot be opened gives an
// empty string, which read_record rejects at its first literal.
std::string read_file(const std::string& path) {
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_P(VeskTest, NewAlarm) {
  const VeskCase& c = GetParam();
  suite::ToolCommand command(intake_test::program_beside_this_test("vesk"));
  // The message file's path is known only after SetUp, so the table carries a placeholder,
  // replaced only where it is the whole argument.
  for (const std::string& arg : c.args) command.add_arg(arg == "{msg}" ? message_file_ : arg);
  if (c.stdin_bytes) command.set_stdin(*c.stdin_bytes);
  command.set_env("QRN_HOME", c.with_home ? qrn_home_ : "");
  platform::Result<suite::ToolOutcome> run = suite::run_tool(command);
  ASSERT_TRUE(run.has_value()) << run.error().debug();
  const suite::ToolOutcome& outcome = run.value();
  EXPECT_EQ(outcome.exit_status, c.status) << outcome.stderr_bytes;
  EXPECT_EQ(outcome.stdout_bytes, "");
  // Exactly one line on standard error.
  ASSERT_FALSE(outcome.stderr_bytes.empty());
  // The first newline must be the last byte: "abc\n" gives 3 and 4 - 1, but "a\nb\n" gives 1 and
  // 3. The text must be known to be non-empty, since with size 0 the subtraction wraps to npos and
  // the check would pass.
  EXPECT_EQ(outcome.stderr_bytes.find('\n'), outcome.stderr_bytes.size() - 1)
      << outcome.stderr_bytes;
  if (c.status != 0) {
    EXPECT_FALSE(platform::file_type(alarm_path()).has_value()) << "refused alarm was stored";
    return;
  }
  EXPECT_TRUE(outcome.stderr_bytes.starts_with("NEW-ALARM-SCHEDULED id=test-id due="))
      << outcome.stderr_bytes;
  std::string stored = read_file(alarm_path());
  const std::optional<AlarmRecord> record = read_record(stored);
  ASSERT_TRUE(record.has_value()) << stored;
  // "+1h" is 3600 seconds. Comparing the difference keeps the test independent of the clock.
  EXPECT_EQ(record->due - record->created, 3600);
  // The length counts bytes, not characters: the body of PositionalNonAscii has 8 characters but
  // 11 bytes.
  EXPECT_EQ(record->body_length, c.body.size());
  EXPECT_EQ(record->body, c.body);
  // Nothing but the alarm is left in the store (no temporary file).
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::u8path(platform::join_path(qrn_home_, "alarms")))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"test-id.alarm"});
}

// A valid command, id and time, so that the rows built on it differ only in what follows. The id
// is repeated in alarm_path and read_record, and the time in the 3600 above; change them together.
const std::vector<std::string> kLead = {"new-alarm", "test-id", "+1h"};

std::vector<std::string> lead_and(std::vector<std::string> rest) {
  std::vector<std::string> args = kLead;
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// The accepted rows cover the three sources of a body: standard input, a file, and the words after
// "--", joined by one space. The non-ASCII literals are split before "e" because a hex escape
// would take that letter as another digit. Labels become part of the test names, so they must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Bodies, VeskTest,
    ::testing::Values(
        VeskCase{"Stdin", kLead, "stdin reminder body", true, 0, "stdin reminder body"},
        VeskCase{"MessageFile",
                 lead_and({"--message-file", "{msg}"}),
                 {},
                 true,
                 0,
                 "reminder from file\n"},
        VeskCase{"Positional", lead_and({"--", "buy", "milk"}), {}, true, 0, "buy milk"},
        VeskCase{"PositionalNonAscii",
                 lead_and({"--",
                           "Gr\xC3\xBC\xC3\x9F"
                           "e \xE2\x98\x95"}),
                 {},
                 true,
                 0,
                 "Gr\xC3\xBC\xC3\x9F"
                 "e \xE2\x98\x95"},
        VeskCase{
            "Mangled", lead_and({"--", "C:/Program Files/Git/gsd-plan-phase 19"}), {}, true, 9, ""},
        VeskCase{"UnknownCommand", {"frobnicate", "test-id", "+1h"}, "x", true, 2, ""},
        VeskCase{"NoCommand", {}, "x", true, 2, ""},
        VeskCase{"MissingId", {"new-alarm"}, "x", true, 3, ""},
        VeskCase{"MalformedId", {"new-alarm", "../x", "+1h"}, "x", true, 3, ""},
        VeskCase{"MissingTime", {"new-alarm", "test-id"}, "x", true, 4, ""},
        VeskCase{"MalformedTime", {"new-alarm", "test-id", "+1x"}, "x", true, 4, ""},
        VeskCase{"UnreadableMessageFile",
                 lead_and({"--message-file", "no-such-file.txt"}),
                 {},
                 true,
                 5,
                 ""},
        VeskCase{"EmptyBody", kLead, "", true, 6, ""},
        VeskCase{"BlankBody", kLead, " \n\t", true, 6, ""},
        VeskCase{
            "BothBodies", lead_and({"--message-file", "{msg}", "--", "text"}), {}, true, 7, ""},
        VeskCase{"NoHome", kLead, "body", false, 8, ""},
        VeskCase{"UnknownOption", lead_and({"--loud"}), "body", true, 11, ""}),
    [](const ::testing::TestParamInfo<VeskCase>& info) { return info.param.label; });

TEST(Vesk, MangledBodyDiagnosticNamesBothTokens) {
  suite::ToolCommand command(intake_test::program_beside_this_test("vesk"));
  // The last argument is one string despite its spaces. The exit status for the same text is
  // checked by the Mangled row; here only the wording counts.
  command.add_args({"new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/gsd-plan-phase 19"});
  platform::Result<suite::ToolOutcome> run = suite::run_tool(command);
  ASSERT_TRUE(run.has_value());
  EXPECT_NE(run.value().stderr_bytes.find("MSYS-mangled"), std::string::npos);
  EXPECT_NE(run.value().stderr_bytes.find("NEW-ALARM-INVALID"), std::string::npos);
}

}  // namespace
