// The compiled terminal description reader on this machine's database and on
// entries built byte by byte, the database search, and the parameter language.
#include "runner/src/terminfo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiled_entry.hpp"
#include "platform/filesystem.hpp"
#include "tests/support/scratch_directory.hpp"

namespace runner {
namespace {

using intake_test::ScratchDirectory;
using testing::CompiledEntry;

// The standard locations only, whatever this process's environment says.
TerminfoSearch system_database() { return TerminfoSearch{}; }

// Looks for the file before loading it, to tell two cases apart. An absent entry gives nullopt and
// lets the caller skip, whereas an entry that is there but does not parse is recorded as a failure
// first. The caller then skips in that case too, but the test still counts as failed.
std::optional<TerminalDescription> system_entry(const char* name) {
  if (!find_terminal_description_file(name, terminfo_directories(system_database()))) {
    return std::nullopt;
  }
  std::optional<TerminalDescription> entry = load_terminal_description(name, system_database());
  EXPECT_TRUE(entry.has_value()) << name << " is present but did not parse";
  return entry;
}

// Expected values as the database's own decompiler prints them.
TEST(SystemDatabase, Xterm256ColorHasColourCapabilities) {
  const auto entry = system_entry("xterm-256color");
  if (!entry) GTEST_SKIP() << "no xterm-256color entry in this machine's terminfo database";
  ASSERT_FALSE(entry->names.empty());
  EXPECT_EQ(entry->names.front(), "xterm-256color");
  EXPECT_EQ(entry->number(capability::kColors), 256);
  // The string picks one of three forms by colour number: below 8 it writes 3 and the digit, below
  // 16 it writes 9 and the number less 8, and from 16 on it writes 38;5; and the number itself.
  EXPECT_EQ(entry->string(capability::kSetAForeground),
            "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m");
  EXPECT_EQ(entry->string(capability::kSetABackground),
            "\x1b[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m");
  EXPECT_EQ(entry->string(capability::kExitAttributeMode), "\x1b(B\x1b[m");
  EXPECT_EQ(entry->string(capability::kOrigPair), "\x1b[39;49m");
  EXPECT_EQ(entry->string(capability::kSetAttributes),
            "%?%p9%t\x1b(0%e\x1b(B%;\x1b[0%?%p6%t;1%;%?%p5%t;2%;%?%p2%t;4%;%?%p1%p3%|%t;7%;%?%p4%"
            "t;5%;%?%p7%t;8%;m");
  // At least one colour for each branch of the foreground string. Colour 9 takes the middle one,
  // where 9 - 8 = 1 gives "91", and 200 takes the last, giving "38;5;200".
  const struct {
    std::int32_t colour;
    const char* sequence;
  } colours[] = {
      {1, "\x1b[31m"}, {2, "\x1b[32m"}, {3, "\x1b[33m"}, {9, "\x1b[91m"}, {200, "\x1b[38;5;200m"}};
  for (const auto& c : colours) {
    const CapabilityParameter parameter[] = {c.colour};
    EXPECT_EQ(expand_capability(*entry->string(capability::kSetAForeground), parameter),
              c.sequence);
  }
  // Without parameters each %p reads as 0, so each condition is false. The first one has an else
  // part, which gives "\x1b(B"; the others add nothing between "\x1b[0" and the closing "m".
  EXPECT_EQ(expand_capability(*entry->string(capability::kSetAttributes), {}), "\x1b(B\x1b[0m");
}

TEST(SystemDatabase, Vt100HasAttributesButNoColour) {
  const auto entry = system_entry("vt100");
  if (!entry) GTEST_SKIP() << "no vt100 entry in this machine's terminfo database";
  EXPECT_EQ(entry->names.front(), "vt100");
  // A capability the entry lacks is nullopt, not 0 or a negative number, so callers can tell "no
  // colour" from a count.
  EXPECT_EQ(entry->number(capability::kColors), std::nullopt);
  EXPECT_EQ(entry->string(capability::kSetAForeground), std::nullopt);
  // The "$<2>" at the end is a padding request in terminfo's notation. string() hands it over as
  // stored, so code that sends the text to a terminal has to deal with it itself.
  EXPECT_EQ(entry->string(capability::kExitAttributeMode), "\x1b[m\x0f$<2>");
}

// An entry can parse well and still offer none of the strings used for styling; each lookup must
// then say so with nullopt instead of an empty string.
TEST(SystemDatabase, DumbHasNothing) {
  const auto entry = system_entry("dumb");
  if (!entry) GTEST_SKIP() << "no dumb entry in this machine's terminfo database";
  EXPECT_EQ(entry->names.front(), "dumb");
  for (std::size_t index :
       {capability::kSetAForeground, capability::kSetABackground, capability::kExitAttributeMode,
        capability::kSetAttributes, capability::kOrigPair}) {
    EXPECT_EQ(entry->string(index), std::nullopt) << index;
  }
}

// Builds the entry that the parser tests share. Numbers and strings are given as pairs of index
// and value, and the indexes left out in between must later read as absent. The colour count is
// 70000 in the extended form because that does not fit in a signed 16-bit number, whose maximum is
// 32767; a reader using the wrong width cannot return it.
CompiledEntry crafted(bool extended_numbers) {
  CompiledEntry entry;
  entry.extended_numbers = extended_numbers;
  entry.booleans = {true, false, true};
  entry.numbers = {{0, 80}, {capability::kColors, extended_numbers ? 70000 : 16}};
  entry.strings = {{capability::kExitAttributeMode, "\x1b[m"},
                   {capability::kSetAForeground, "\x1b[3%p1%dm"},
                   {capability::kSetABackground, "\x1b[4%p1%dm"}};
  return entry;
}

// The parameter chooses the width of the numbers: true for extended numbers, false for the legacy
// form.
class CraftedEntry : public ::testing::TestWithParam<bool> {};

TEST_P(CraftedEntry, ReadsEverySection) {
  const CompiledEntry source = crafted(GetParam());
  const auto entry = parse_terminal_description(source.bytes());
  ASSERT_TRUE(entry.has_value());
  // The names field is one text with "|" between the names, and the parser must split it. The
  // first name is the one the other tests compare.
  EXPECT_EQ(entry->names, (std::vector<std::string>{"crafted", "a crafted terminal"}));
  EXPECT_TRUE(entry->flag(0));
  EXPECT_FALSE(entry->flag(1));
  EXPECT_TRUE(entry->flag(2));
  // The entry has three booleans, so index 3 lies past the end of their table. It must read as
  // false and not reach into the bytes that follow.
  EXPECT_FALSE(entry->flag(3));
  EXPECT_EQ(entry->number(0), 80);
  // Index 1 lies between the two numbers given, so this checks a gap inside the table, while
  // kColors + 1 below checks the index after the last one given.
  EXPECT_EQ(entry->number(1), std::nullopt);
  EXPECT_EQ(entry->number(capability::kColors), GetParam() ? 70000 : 16);
  EXPECT_EQ(entry->number(capability::kColors + 1), std::nullopt);
  EXPECT_EQ(entry->string(capability::kSetAForeground), "\x1b[3%p1%dm");
  EXPECT_EQ(entry->string(capability::kExitAttributeMode), "\x1b[m");
  EXPECT_EQ(entry->string(capability::kSetAttributes), std::nullopt);
  EXPECT_EQ(entry->string(capability::kSetABackground + 1), std::nullopt);
}

TEST_P(CraftedEntry, AnyTruncationIsNoDescription) {
  const std::string bytes = crafted(GetParam()).bytes();
  // Tries each shorter prefix, from no bytes at all to one byte missing. Even the last must fail,
  // because the final byte is the nul that ends a string. The parser therefore has to check the
  // remaining length in each section, not just in the header.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(parse_terminal_description(bytes.substr(0, length)).has_value()) << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CraftedEntry, ::testing::Values(false, true),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the flag
                           // is turned into a word that also shows which format failed.
                           return info.param ? "ExtendedNumbers" : "Legacy";
                         });

TEST(CraftedEntry, ExtendedSectionAfterTheStandardOnesIsAccepted) {
  std::string bytes = crafted(false).bytes();
  // The length is given explicitly because the bytes contain nuls; without it the string would end
  // before the first of them. What follows the standard sections must neither fail the parse nor
  // change a standard value.
  bytes += std::string("\x01\x00\x00\x00\x00\x00\x02\x00\x04\x00", 10);
  const auto entry = parse_terminal_description(bytes);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->number(capability::kColors), 16);
}

TEST(CraftedEntry, MalformedHeadersAndTablesAreNoDescription) {
  const std::string good = crafted(false).bytes();
  // Overwrites bytes of a copy without changing its length, so each later section stays where it
  // was and only the damaged spot can cause the rejection.
  auto with = [&good](std::size_t at, std::string replacement) {
    std::string bytes = good;
    bytes.replace(at, replacement.size(), replacement);
    return bytes;
  };
  const CompiledEntry source = crafted(false);
  // Finds where the table of string offsets starts: 12 header bytes, the names with their nul, one
  // byte for each boolean, then the numbers. With 26 bytes of names and 3 booleans that makes 12 +
  // 26 + 1 + 3 = 42 before the numbers.
  std::size_t offsets_at = 12 + source.names.size() + 1 + source.booleans.size();
  // Numbers start at an even position, so an odd sum moves up by one, 43 to 44 for example. An
  // even one stays.
  offsets_at += offsets_at % 2;
  // The legacy form stores two bytes a number, and its table runs from index 0 up to and including
  // kColors, hence the + 1. This sum would not fit the extended form.
  offsets_at += 2 * (capability::kColors + 1);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"wrong magic", with(0, std::string("\x1b\x01", 2))},
      {"negative names size", with(2, std::string("\xff\xff", 2))},
      {"negative boolean count", with(4, std::string("\xfe\xff", 2))},
      {"names without a terminating nul", with(12 + source.names.size(), "x")},
      {"string offset past the table",
       with(offsets_at + 2 * capability::kExitAttributeMode, std::string("\x00\x10", 2))},
      {"string without a terminating nul", good.substr(0, good.size() - 1) + "x"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_terminal_description(c.bytes).has_value()) << c.what;
  }
}

// The three values of a search are TERMINFO, TERMINFO_DIRS and the home directory, in that order.
// TERMINFO goes in front in either case. A set TERMINFO_DIRS also drops the directory under the
// home, as the case with "/home/u" and "/a::/b" shows: the colons split it into three entries, and
// the middle one becomes /usr/share/terminfo.
TEST(Search, DirectoriesInOrder) {
  const struct {
    const char* what;
    TerminfoSearch search;
    std::vector<std::string> directories;
  } cases[] = {
      {"defaults with a home",
       {std::nullopt, std::nullopt, "/home/u"},
       {platform::join_path("/home/u", ".terminfo"), "/etc/terminfo", "/lib/terminfo",
        "/usr/share/terminfo", "/boot/system/data/terminfo"}},
      {"defaults without a home",
       {std::nullopt, std::nullopt, std::nullopt},
       {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}},
      {"TERMINFO first",
       {"/mine", std::nullopt, std::nullopt},
       {"/mine", "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
        "/boot/system/data/terminfo"}},
      {"TERMINFO_DIRS replaces the defaults; an empty entry is the standard place",
       {"/mine", "/a::/b", "/home/u"},
       {"/mine", "/a", "/usr/share/terminfo", "/b"}},
      {"TERMINFO_DIRS empty", {std::nullopt, "", "/home/u"}, {"/usr/share/terminfo"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminfo_directories(c.search), c.directories) << c.what;
  }
}

TEST(Search, FirstCharacterThenHexSubdirectoryInEachDirectoryInTurn) {
  ScratchDirectory scratch;
  const std::string first = platform::join_path(scratch.path(), "first");
  const std::string second = platform::join_path(scratch.path(), "second");
  // Never created, and listed first below, so each successful search also shows that a directory
  // that does not exist is passed over.
  const std::string missing = platform::join_path(scratch.path(), "missing");
  const std::string entry = crafted(false).bytes();
  // The subdirectory is named after the first character, either as it is or as its code in
  // hexadecimal: "x" is 78. This copy must win over the one in second/x, because both
  // subdirectories of one directory are tried before the next directory.
  const std::string hex_in_first = scratch.write("first/78", "xhex", entry);
  scratch.write("second/x", "xhex", entry);
  // Within one directory the plain character comes before the hexadecimal form, so this copy wins
  // over the one in first/78.
  const std::string char_in_first = scratch.write("first/x", "xboth", entry);
  scratch.write("first/78", "xboth", entry);
  const std::string only_second = scratch.write("second/78", "xlate", entry);
  // Filed under the wrong letter. The search goes by the name's first character alone and must not
  // scan other subdirectories.
  scratch.write("second/y", "xwrong", entry);
  // The code of "Z" is written with a lower-case "a", which matters on file systems that tell case
  // apart.
  const std::string letter_hex = scratch.write("second/5a", "Zeta", entry);

  const std::vector<std::string> directories = {missing, first, second};
  EXPECT_EQ(find_terminal_description_file("xhex", directories), hex_in_first);
  EXPECT_EQ(find_terminal_description_file("xboth", directories), char_in_first);
  EXPECT_EQ(find_terminal_description_file("xlate", directories), only_second);
  EXPECT_EQ(find_terminal_description_file("xwrong", directories), std::nullopt);
  EXPECT_EQ(find_terminal_description_file("Zeta", directories), letter_hex);
  EXPECT_EQ(find_terminal_description_file("", directories), std::nullopt);
  // A name with path separators finds nothing, even though an entry called xhex exists; names are
  // not a way to walk through directories.
  EXPECT_EQ(find_terminal_description_file("x/../xhex", directories), std::nullopt);
}

TEST(Search, LoadsThroughTerminfoAndTerminfoDirs) {
  ScratchDirectory scratch;
  const std::string own = platform::join_path(scratch.path(), "own");
  const std::string listed = platform::join_path(scratch.path(), "listed");
  CompiledEntry mine = crafted(true);
  // Both files are called "mine", so the name stored inside is what tells which of them was
  // loaded.
  mine.names = "mine";
  scratch.write("own/m", "mine", mine.bytes());
  CompiledEntry theirs = crafted(false);
  theirs.names = "theirs";
  scratch.write("listed/m", "mine", theirs.bytes());
  scratch.write("listed/b", "broken", "not an entry");

  // Both directories hold the file, and the one from TERMINFO must win over the one from
  // TERMINFO_DIRS.
  const auto from_terminfo = load_terminal_description("mine", {own, listed, std::nullopt});
  ASSERT_TRUE(from_terminfo.has_value());
  EXPECT_EQ(from_terminfo->names.front(), "mine");
  EXPECT_FALSE(load_terminal_description("broken", {listed, std::nullopt, std::nullopt}));
  // With TERMINFO_DIRS unset the system's own directories are searched after this one, so the
  // check relies on the machine having no entry called "absent".
  EXPECT_FALSE(load_terminal_description("absent", {listed, std::nullopt, std::nullopt}));
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so on Windows the checks above still count and only the list
  // checks below are left out.
  GTEST_SKIP() << "the colon-separated list cannot carry a Windows path with a drive letter";
#endif
  const auto from_dirs =
      load_terminal_description("mine", {std::nullopt, own + ":" + listed, std::nullopt});
  ASSERT_TRUE(from_dirs.has_value());
  EXPECT_EQ(from_dirs->names.front(), "mine");
  // The leading colon makes an empty first entry, which stands for the standard place. Since
  // "mine" is not expected there, the search must go on to the next entry and find the other file.
  const auto second_entry =
      load_terminal_description("mine", {std::nullopt, ":" + listed, std::nullopt});
  ASSERT_TRUE(second_entry.has_value());
  EXPECT_EQ(second_entry->names.front(), "theirs");
}

struct ExpansionCase {
  // Evaluated with a stack: "%p1%p2%-%d" with 10 and 3 pushes both, takes the upper value from the
  // lower one and prints 7.
  const char* capability;
  // Counted from 1, so %p0 is malformed. A parameter that was not passed reads as 0: "%p9%d" with
  // a single parameter gives "0".
  std::vector<CapabilityParameter> parameters;
  // Holds nullopt where the capability is malformed or a value has the wrong kind, such as %s on a
  // number. Text expanded before the fault is not returned either.
  std::optional<std::string> expected;
};

class Expansion : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(Expansion, ExpandsTheParameterLanguage) {
  // The reference stays valid because the framework keeps the parameter for as long as the test
  // runs.
  const ExpansionCase& c = GetParam();
  EXPECT_EQ(expand_capability(c.capability, c.parameters), c.expected) << c.capability;
}

using P = std::vector<CapabilityParameter>;

// Edge cases that callers can rely on: division and remainder by zero give 0, a variable that was
// never set reads as 0, and 2147483647 + 1 wraps to -2147483648. %i adds one to the first two
// parameters, so 4 and 9 print as "5;10". In a chain with several %e, the first true condition
// decides: 2 fails the test for 1, passes the one for 2 and gives "two", while 5 falls through to
// "other".
INSTANTIATE_TEST_SUITE_P(
    Table, Expansion,
    ::testing::Values(
        ExpansionCase{"plain text", {}, "plain text"}, ExpansionCase{"100%%", {}, "100%"},
        ExpansionCase{"%p1%d", P{42}, "42"}, ExpansionCase{"%p1%d", {}, "0"},
        ExpansionCase{"%p2%d%p1%d", P{1, 2}, "21"}, ExpansionCase{"%p9%d", P{1}, "0"},
        ExpansionCase{"%p1%c", P{65}, "A"}, ExpansionCase{"%p1%s", P{std::string("hi")}, "hi"},
        ExpansionCase{"%{12}%{30}%+%d", {}, "42"}, ExpansionCase{"%{-3}%d", {}, "-3"},
        ExpansionCase{"%'x'%c", {}, "x"}, ExpansionCase{"%p1%p2%-%d", P{10, 3}, "7"},
        ExpansionCase{"%p1%p2%*%d", P{6, 7}, "42"}, ExpansionCase{"%p1%p2%/%d", P{17, 5}, "3"},
        ExpansionCase{"%p1%p2%m%d", P{17, 5}, "2"}, ExpansionCase{"%p1%{0}%/%d", P{5}, "0"},
        ExpansionCase{"%p1%{0}%m%d", P{5}, "0"}, ExpansionCase{"%p1%p2%&%d", P{12, 10}, "8"},
        ExpansionCase{"%p1%p2%|%d", P{12, 10}, "14"}, ExpansionCase{"%p1%p2%^%d", P{12, 10}, "6"},
        ExpansionCase{"%p1%p2%=%d", P{3, 3}, "1"}, ExpansionCase{"%p1%p2%<%d", P{2, 3}, "1"},
        ExpansionCase{"%p1%p2%>%d", P{2, 3}, "0"}, ExpansionCase{"%p1%p2%A%d", P{2, 0}, "0"},
        ExpansionCase{"%p1%p2%O%d", P{2, 0}, "1"}, ExpansionCase{"%p1%!%d", P{0}, "1"},
        ExpansionCase{"%p1%~%d", P{0}, "-1"}, ExpansionCase{"%i%p1%d;%p2%d", P{4, 9}, "5;10"},
        ExpansionCase{"%p1%Pa%ga%ga%+%d", P{21}, "42"}, ExpansionCase{"%p1%PZ%gZ%d", P{7}, "7"},
        ExpansionCase{"%gb%d", {}, "0"}, ExpansionCase{"%p1%l%d", P{std::string("four")}, "4"},
        ExpansionCase{"%p1%2d|%p1%02d|%p1%x|%p1%X|%p1%o", P{10}, "10|10|a|A|12"},
        ExpansionCase{"%p1%:-4d|", P{7}, "7   |"}, ExpansionCase{"%p1%.3d", P{7}, "007"},
        ExpansionCase{"%p1%5s|", P{std::string("ab")}, "   ab|"},
        ExpansionCase{"%?%p1%t yes%e no%;", P{1}, " yes"},
        ExpansionCase{"%?%p1%t yes%e no%;", P{0}, " no"},
        ExpansionCase{"%?%p1%t yes%;.", P{0}, "."},
        ExpansionCase{"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", P{2}, "two"},
        ExpansionCase{"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", P{5}, "other"},
        ExpansionCase{"%?%p1%t%?%p2%tA%eB%;%eC%;", P{1, 0}, "B"},
        ExpansionCase{"%?%p1%t%?%p2%tA%eB%;%eC%;", P{0, 1}, "C"},
        ExpansionCase{"%{2147483647}%{1}%+%d", {}, "-2147483648"},
        // Malformed: nothing is expanded.
        ExpansionCase{"%d", {}, std::nullopt}, ExpansionCase{"%+", {}, std::nullopt},
        ExpansionCase{"%", {}, std::nullopt}, ExpansionCase{"%p0%d", {}, std::nullopt},
        ExpansionCase{"%y", {}, std::nullopt}, ExpansionCase{"%{12", {}, std::nullopt},
        ExpansionCase{"%'x", {}, std::nullopt}, ExpansionCase{"%P1", P{1}, std::nullopt},
        ExpansionCase{"%p1%s", P{3}, std::nullopt},
        ExpansionCase{"%p1%d", P{std::string("x")}, std::nullopt},
        ExpansionCase{"%?%{0}%tnever", {}, std::nullopt},
        ExpansionCase{"%p1%99999d", P{1}, std::nullopt}));

}  // namespace
}  // namespace runner
