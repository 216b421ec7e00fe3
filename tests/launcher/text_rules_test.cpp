// Pure rules of a tool run: the Windows command line and environment block,
// lossy decoding, UTF-8 lead bytes, splitting at a character, exit-status
// rendering and the tool command's bookkeeping.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/src/command_line_rules.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"
#include "suite/tool_command.hpp"
#include "suite/tool_outcome.hpp"

#ifdef _WIN32
#include "platform/src/ordinal_compare.hpp"
#endif

namespace {

using platform::EnvOverride;
using platform::WideEnvVar;

// The command line and the environment block must refuse a NUL with this same error, so their
// tests share the text.
const std::string kNulError =
    "Error { kind: InvalidInput, message: \"nul byte found in provided data\" }";

// A block with its NULs shown as '|', for readable expectations.
std::string visible(const std::u16string& block) {
  // The string keeps its length, so the terminators inside and at the end are converted too. No
  // case holds a '|' of its own, which keeps the result unambiguous.
  std::string text = platform::utf16_to_utf8_lossy(block);
  for (char& c : text) {
    if (c == '\0') c = '|';
  }
  return text;
}

// The encoded member covers the argument alone; the test puts the quoted program and a space
// before it and the final NUL after it.
struct ArgumentCase {
  std::string arg;
  std::string encoded;
};

class ArgumentEncoding : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentEncoding, WritesTheInverseOfTheRuntimeParse) {
  const std::vector<std::string> args{GetParam().arg};
  auto line = platform::encode_command_line("C:\\tools\\vesk.exe", args);
  ASSERT_TRUE(line.has_value()) << line.error().debug();
  EXPECT_EQ(visible(line.value()), "\"C:\\tools\\vesk.exe\" " + GetParam().encoded + "|");
}

// Quotes are added only for an empty argument or one with a blank. Backslashes matter only before
// a quote: two before a literal quote become 2 * 2 + 1 = 5, and the one ending "C:\Program Files\"
// is doubled so that it does not escape the closing quote. "dir\" gets no closing quote and stays
// as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentEncoding,
    testing::Values(ArgumentCase{"plain", "plain"}, ArgumentCase{"", "\"\""},
                    ArgumentCase{"a b", "\"a b\""}, ArgumentCase{"a\tb", "\"a\tb\""},
                    ArgumentCase{"a\"b", "a\\\"b"}, ArgumentCase{"\"", "\\\""},
                    ArgumentCase{"a\\\\\"b", "a\\\\\\\\\\\"b"},
                    ArgumentCase{"a\\b\\\\c", "a\\b\\\\c"}, ArgumentCase{"dir\\", "dir\\"},
                    ArgumentCase{"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
                    ArgumentCase{"a b\\\\", "\"a b\\\\\\\\\""},
                    ArgumentCase{"say \"hi\" now", "\"say \\\"hi\\\" now\""},
                    ArgumentCase{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}));

TEST(CommandLine, QuotesTheProgramAndSeparatesArgumentsByOneSpace) {
  const std::vector<std::string> args{"new-alarm", "test-id", "+1h", "--",
                                      "C:/Program Files/Git/gsd-plan-phase 19"};
  auto line = platform::encode_command_line("C:\\my tools\\vesk.exe", args);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(visible(line.value()),
            "\"C:\\my tools\\vesk.exe\" new-alarm test-id +1h -- "
            "\"C:/Program Files/Git/gsd-plan-phase 19\"|");
}

TEST(CommandLine, RefusesNulInAnArgumentOrTheProgram) {
  // The explicit length of 3 keeps the NUL and the 'b'; built from the bare literal, the string
  // would end after 'a' and nothing would be refused.
  const std::vector<std::string> with_nul{"ok", std::string("a\0b", 3)};
  auto line = platform::encode_command_line("vesk.exe", with_nul);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().debug(), kNulError);
  auto program = platform::encode_command_line(std::string("ve\0sk", 5), {});
  ASSERT_FALSE(program.has_value());
  EXPECT_EQ(program.error().debug(), kNulError);
}

#ifdef _WIN32
// Launches on Windows compare names by the system's rule.
constexpr platform::NameOrder kCaseBlind = platform::compare_ordinal_case_blind;
#else
// Only Windows has a case-blind rule for names; elsewhere the block rules run
// with this stand-in, which folds ASCII letters only, all the cases need.
int ascii_case_blind(std::u16string_view a, std::u16string_view b) {
  // Lower-case ASCII letters lie 32 above their capitals, so 'a' (97) becomes 'A' (65); other code
  // units pass through.
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]) ? -1 : 1;
  }
  // No difference was found in the common length, so the shorter name sorts first: "a" comes
  // before "A_".
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
constexpr platform::NameOrder kCaseBlind = ascii_case_blind;
#endif

// Inherited variables are UTF-16 as the system holds them, while overrides are narrow strings. The
// expected block is written in the form that visible() gives.
struct BlockCase {
  const char* what;
  std::vector<WideEnvVar> inherited;
  std::vector<EnvOverride> overrides;
  std::string block;
};

class EnvironmentBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(EnvironmentBlock, AppliesOverridesAndSortsCaseBlind) {
  auto block =
      platform::encode_environment_block(GetParam().inherited, GetParam().overrides, kCaseBlind);
  ASSERT_TRUE(block.has_value()) << block.error().debug();
  EXPECT_EQ(visible(block.value()), GetParam().block);
}

// Each entry ends in one NUL and the block in one more, so even an empty block has two. An
// override that matches an inherited name replaces the value but keeps the inherited spelling:
// HOME=new over Home=old gives Home=new.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentBlock,
    testing::Values(
        BlockCase{"empty", {}, {}, "||"},
        BlockCase{"inherited only",
                  {{u"Path", u"C:\\bin"}, {u"HOME", u"x"}},
                  {},
                  "HOME=x|Path=C:\\bin||"},
        BlockCase{"override keeps the inherited name",
                  {{u"Home", u"old"}, {u"TEMP", u"t"}},
                  {{"HOME", "new"}},
                  "Home=new|TEMP=t||"},
        BlockCase{"new name as written", {{u"X", u"1"}}, {{"new_Var", "v"}}, "new_Var=v|X=1||"},
        BlockCase{"empty value is kept", {{u"A", u"1"}}, {{"a", ""}}, "A=||"},
        // Upper-casing puts letters before '_' (0x5F); lower-casing would not.
        BlockCase{"order upper-cases",
                  {{u"A_", u"1"}, {u"Ab", u"2"}, {u"a", u"3"}},
                  {},
                  "a=3|Ab=2|A_=1||"},
        BlockCase{"three homes",
                  {{u"SystemRoot", u"C:\\Windows"}},
                  {{"HOME", "H"}, {"USERPROFILE", "H"}, {"QRN_HOME", "H\\qrn"}},
                  "HOME=H|QRN_HOME=H\\qrn|SystemRoot=C:\\Windows|USERPROFILE=H||"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores here, so "inherited only" becomes
      // "inherited_only". The descriptions must stay distinct after this change, or the names
      // would collide.
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(EnvironmentBlockErrors, RefusesNulInANameOrValue) {
  // One override has the NUL in its name and the other in its value. Each is tried alone beside a
  // valid inherited variable, so the refusal can only come from the override.
  for (const EnvOverride& bad :
       {EnvOverride{std::string("A\0B", 3), "v"}, EnvOverride{"A", std::string("v\0w", 3)}}) {
    const std::vector<EnvOverride> overrides{bad};
    auto block = platform::encode_environment_block({{u"X", u"1"}}, overrides, kCaseBlind);
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(block.error().debug(), kNulError);
  }
}

TEST(EnvironmentBlockOrder, DecidesWhichNamesMatchAndHowTheySort) {
  // With an exact comparison HOME no longer matches Home, so the override is added and the
  // inherited entry stays. HOME sorts first because 'O' (0x4F) is below 'o' (0x6F).
  const platform::NameOrder exact = [](std::u16string_view a, std::u16string_view b) {
    return a.compare(b);
  };
  const std::vector<EnvOverride> overrides{{"HOME", "new"}};
  auto block = platform::encode_environment_block({{u"Home", u"old"}, {u"A_", u"1"}}, overrides,
                                                  exact);
  ASSERT_TRUE(block.has_value()) << block.error().debug();
  EXPECT_EQ(visible(block.value()), "A_=1|HOME=new|Home=old||");
}

TEST(EnvironmentBlockParse, SkipsDriveEntriesAndSplitsAtTheFirstEquals) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside the literal. The parser receives only a pointer, so the
  // empty entry made by the last two NULs is what marks the end. The first entry starts with '=',
  // the form in which Windows keeps a drive's current directory.
  const std::u16string block = u"=C:=C:\\work\0A=1\0B=\0X=a=b\0\0"s;
  auto vars = platform::parse_environment_block(block.c_str());
  // The count is asserted first because the lines below index the vector.
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(vars[0].name, u"A");
  EXPECT_EQ(vars[0].value, u"1");
  EXPECT_EQ(vars[1].name, u"B");
  EXPECT_EQ(vars[1].value, u"");
  EXPECT_EQ(vars[2].name, u"X");
  EXPECT_EQ(vars[2].value, u"a=b");
}

struct DecodeCase {
  std::string bytes;
  std::string text;
};

class DecodeLossy : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLossy, ReplacesEachMaximalIllFormedSubpart) {
  EXPECT_EQ(platform::decode_lossy(GetParam().bytes), GetParam().text);
}

// A macro lets the replacement character be pasted between string literals, which a constant could
// not do.
#define R "\xEF\xBF\xBD"
// F1 80 80, E1 80 and C2 are each cut short by the byte after them, so these six bytes give three
// replacements. In E0 80 AF the 80 is outside the A0..BF that E0 requires, so all three bytes are
// replaced one by one. A byte order mark and line ends pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeLossy,
    testing::Values(DecodeCase{"", ""}, DecodeCase{"\xEF\xBB\xBFok\r\n", "\xEF\xBB\xBFok\r\n"},
                    DecodeCase{"\xFFNEW-ALARM-INVALID", R "NEW-ALARM-INVALID"},
                    DecodeCase{"a\xF1\x80\x80\xE1\x80\xC2"
                               "b\x80"
                               "c\x80\xBF"
                               "d",
                               "a" R R R "b" R "c" R R "d"},
                    DecodeCase{"\xC0\xAF", R R}, DecodeCase{"\xE0\x80\xAF", R R R},
                    DecodeCase{"\xED\xA0\x80", R R R}, DecodeCase{"\xF4\x90\x80\x80", R R R R},
                    DecodeCase{"\xF0\x9F\x98x", R "x"}, DecodeCase{"end\xE2\x82", "end" R},
                    DecodeCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}));
#undef R

TEST(Utf8SequenceLength, FollowsTheLeadByteAtEachBoundary) {
  struct Case {
    unsigned char lead;
    std::size_t length;
  };
  // Zero means that the byte starts no sequence. That covers continuation bytes, C0 and C1, which
  // could only start overlong forms, and F5 upwards, which would lead past U+10FFFF.
  for (const Case& c : {Case{0x00, 1}, Case{0x7F, 1}, Case{0x80, 0}, Case{0xBF, 0}, Case{0xC0, 0},
                        Case{0xC1, 0}, Case{0xC2, 2}, Case{0xDF, 2}, Case{0xE0, 3}, Case{0xEF, 3},
                        Case{0xF0, 4}, Case{0xF4, 4}, Case{0xF5, 0}, Case{0xFF, 0}}) {
    // Printed as an int, the lead byte shows up as a number in a failure message instead of a raw
    // character.
    EXPECT_EQ(platform::utf8_sequence_length(c.lead), c.length) << int(c.lead);
  }
}

TEST(SplitAt, KeepsEmptyPartsInNarrowAndWideText) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(platform::split_at("", ':'), Parts{""});
  EXPECT_EQ(platform::split_at("/usr/bin", ':'), Parts{"/usr/bin"});
  // There is one part more than there are separators: four colons give five parts. The extra
  // parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(platform::split_at(":a::b:", ':'), (Parts{"", "a", "", "b", ""}));
  EXPECT_EQ(platform::split_at("wine64 --quiet", ' '), (Parts{"wine64", "--quiet"}));
  EXPECT_EQ(platform::split_at(u"C:\\bin;;D:", u';'),
            (std::vector<std::u16string>{u"C:\\bin", u"", u"D:"}));
}

TEST(ExitStatus, RendersTheUnsignedCodeAndSucceedsOnlyOnZero) {
  struct Case {
    std::uint32_t status;
    const char* text;
    bool succeeded;
  };
  // The two large codes do not fit a signed 32-bit integer; 4294967295 would be rendered as -1 if
  // the status were treated as one.
  for (const Case& c :
       {Case{0, "ExitStatus(ExitStatus(0))", true}, Case{1, "ExitStatus(ExitStatus(1))", false},
        Case{3221225477u, "ExitStatus(ExitStatus(3221225477))", false},
        Case{4294967295u, "ExitStatus(ExitStatus(4294967295))", false}}) {
    EXPECT_EQ(suite::render_exit_status(c.status), c.text);
    const suite::ToolOutcome outcome{c.status, "", ""};
    EXPECT_EQ(outcome.succeeded(), c.succeeded) << c.status;
  }
}

TEST(ToolCommand, AppendsArgumentsInOrderAndReplacesInput) {
  suite::ToolCommand command("vesk");
  const std::vector<std::string> more{"+1h", "--"};
  // The chained calls must return the command itself: if they returned a copy, the later arguments
  // would be missing from the args() read below.
  command.add_args({"new-alarm", "test-id"}).add_args(more).add_arg("body with blanks");
  command.set_stdin("first").set_stdin("second");
  EXPECT_EQ(command.args(),
            (std::vector<std::string>{"new-alarm", "test-id", "+1h", "--", "body with blanks"}));
  EXPECT_EQ(command.stdin_bytes(), "second");
}

TEST(ToolCommand, SetEnvReplacesAVariableTheSystemTakesForTheSameName) {
  suite::ToolCommand command("vesk");
  // The third call differs from the first only in case, so the system's name rule decides between
  // replacing and adding. When it replaces, the first spelling and position stay and only the
  // value changes, giving HOME=b ahead of QRN_HOME=q.
  command.set_env("HOME", "a").set_env("QRN_HOME", "q").set_env("Home", "b");
  std::vector<std::string> seen;
  for (const EnvOverride& var : command.env()) seen.push_back(var.name + "=" + var.value);
#ifdef _WIN32
  EXPECT_EQ(seen, (std::vector<std::string>{"HOME=b", "QRN_HOME=q"}));
#else
  EXPECT_EQ(seen, (std::vector<std::string>{"HOME=a", "QRN_HOME=q", "Home=b"}));
#endif
}

}  // namespace
