/*
 * Checks how a process gets its arguments as UTF-8: splitting a Windows command line, converting
 * one UTF-16 argument, and reading a POSIX argv. Good input must come back as exact bytes. Text
 * with no valid UTF-8 form must give an error that holds the argument's index and a quoted,
 * escaped copy of it. The splitter is also run against the launcher's encoder, so the two must
 * keep to the same quoting rules.
 */
#include "platform/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/src/command_line_rules.hpp"
#include "platform/utf8.hpp"

namespace {

std::vector<std::string> split(const std::u16string& line) {
  std::vector<std::string> out;
  for (const auto& argument : platform::split_command_line(line)) {
    // Converting to UTF-8 lets the tables hold plain byte strings; value() presumes that the
    // argument is well-formed UTF-16.
    out.push_back(platform::utf16_to_utf8(argument).value());
  }
  return out;
}

struct SplitCase {
  std::u16string line;
  std::vector<std::string> arguments;
};

class CommandLineSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplit, AsTheCRuntime) { EXPECT_EQ(split(GetParam().line), GetParam().arguments); }

// Backslashes matter only before a quote: in a\\"b c" the two become one and the quote opens a
// quoted part, which gives a\b c.
INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLineSplit,
    testing::Values(
        SplitCase{u"", {}}, SplitCase{u"prog", {"prog"}},
        SplitCase{u"prog  a\tb ", {"prog", "a", "b"}},
        // The program name takes no escapes: a backslash before its closing quote stays.
        SplitCase{u"\"C:\\dir with space\\p.exe\\\" x", {"C:\\dir with space\\p.exe\\", "x"}},
        SplitCase{u"p \"a b\" c", {"p", "a b", "c"}}, SplitCase{u"p \"\"", {"p", ""}},
        SplitCase{u"p a\\\\b", {"p", "a\\\\b"}}, SplitCase{u"p a\\\"b", {"p", "a\"b"}},
        SplitCase{u"p a\\\\\"b c\"", {"p", "a\\b c"}}, SplitCase{u"p \"a\"\"b\"", {"p", "a\"b"}},
        SplitCase{u"p \"unterminated arg", {"p", "unterminated arg"}},
        SplitCase{u"p --skip=\u00e9\u4e2d\U0001F600",
                  {"p", "--skip=\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"}}));

// Whatever the launcher writes for a child, the split gives back unchanged.
TEST(CommandLineSplit, UndoesTheLaunchersEncoding) {
  const std::vector<std::string> arguments = {
      "plain",           "",          "two words", "quote\"inside", "trailing\\",
      "back\\\\\"slash", "tab\there", "\"",        "\\\"",          "\xc3\xa9t\xc3\xa9"};
  std::string line = "\"prog\"";
  for (const auto& argument : arguments) line += " " + platform::encode_argument(argument);
  // The encoded line starts with the program name, so the expected list needs it in front too.
  auto expected = arguments;
  expected.insert(expected.begin(), "prog");
  EXPECT_EQ(split(platform::utf8_to_utf16(line).value()), expected);
}

TEST(Utf16Argument, UnpairedSurrogateIsInvalid) {
  // 0xD800 is followed by a quote instead of a low half, and 0xDC01 has no high half before it.
  const std::u16string lone = {u'a', char16_t(0xD800), u'"', char16_t(0xDC01)};
  const auto result = platform::utf16_argument(lone, 3);
  ASSERT_FALSE(result.has_value());
  // The index is the one passed in, not a position within the text.
  EXPECT_EQ(result.error().index, 3u);
  EXPECT_EQ(result.error().quoted, "\"a\\u{d800}\\\"\\u{dc01}\"");
  const std::u16string pair = {u'a', char16_t(0xD83D), char16_t(0xDE00)};
  ASSERT_TRUE(platform::utf16_argument(pair, 0).has_value());
  EXPECT_EQ(platform::utf16_argument(pair, 0).value(), "a\xf0\x9f\x98\x80");
}

#ifndef _WIN32
TEST(ProcessArguments, IllFormedUtf8IsInvalid) {
  char program[] = "prog";
  char good[] = "\xc3\xa9";
  // 0xff occurs nowhere in UTF-8, and 0xc3 opens a two-byte sequence that the terminator cuts off.
  char bad[] = "a\xff\xc3";
  char* argv[] = {program, good, bad, nullptr};
  // A count of 2 stops before the bad argument, so the same array serves both outcomes.
  const auto all = platform::process_arguments(2, argv);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all.value(), (std::vector<std::string>{"prog", "\xc3\xa9"}));
  const auto invalid = platform::process_arguments(3, argv);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().index, 2u);
  EXPECT_EQ(invalid.error().quoted, "\"a\\xff\\xc3\"");
}
#endif

}  // namespace
