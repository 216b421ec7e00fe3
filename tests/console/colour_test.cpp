// The colour decision, and the bytes a coloured word becomes on each kind of
// terminal.
#include "runner/src/colour.hpp"

#include <gtest/gtest.h>

#include <string>

#include "compiled_entry.hpp"
#include "platform/console.hpp"
#include "tests/support/scratch_directory.hpp"

#ifdef _WIN32
#include <vector>

#include "console_screen.hpp"
#endif

namespace runner {
namespace {

using intake_test::ScratchDirectory;
using testing::CompiledEntry;

// Checks when colour is switched on and which bytes a coloured word turns into for each kind of
// Terminal. Most tests build a terminal, send one word through written_in and compare the
// collected text with literal escape sequences. Terminals with a description start from the
// crafted entry of colour_entry, which a test may alter before terminal_from parses its bytes. The
// Windows test at the end instead writes to a real console and reads the characters and attributes
// back from the screen.
TEST(ColourDecision, ModeCaptureAndTerminal) {
  const struct {
    ColorMode mode;
    bool capture_on;
    bool terminal;
    bool on;
  } cases[] = {
      {ColorMode::Always, false, false, true}, {ColorMode::Always, true, true, true},
      {ColorMode::Never, true, true, false},   {ColorMode::Never, false, false, false},
      {ColorMode::Auto, true, true, true},     {ColorMode::Auto, false, true, false},
      {ColorMode::Auto, true, false, false},   {ColorMode::Auto, false, false, false},
  };
  // Auto gives colour only when capture_on and terminal are both true; the rows for Always and
  // Never hold whatever those two say.
  for (const auto& c : cases) {
    EXPECT_EQ(colour_enabled(c.mode, c.capture_on, c.terminal), c.on)
        << static_cast<int>(c.mode) << c.capture_on << c.terminal;
  }
}

TEST(ConsoleColours, ForegroundBitsOfEachColourNumber) {
  // Bits 0 and 2 trade places, since the console keeps blue in bit 0 and red in bit 2; green and
  // the bright bit stay put. Number 3 (binary 011) becomes 6 (110), and 11 becomes 14.
  const std::uint16_t expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  // The unary plus widens n to int, so a failure prints a number and not a raw character.
  for (std::uint8_t n = 0; n < 16; ++n) EXPECT_EQ(console_foreground_bits(n), expected[n]) << +n;
}

// Gathers the pieces in the order they are written, so the result doesn't depend on how the
// terminal splits its output. A failed write marks the test as failed, but the text so far still
// comes back.
std::string written_in(const Terminal& terminal, std::string_view text, Colour colour) {
  std::string out;
  const ReportWriter write = [&out](std::string_view piece) -> platform::Result<void> {
    out.append(piece);
    return {};
  };
  EXPECT_TRUE(terminal.write_coloured(write, text, colour).has_value());
  return out;
}

TEST(BuiltinMintty, EscapeSequencesForTheEightColours) {
  const Terminal mintty = Terminal::builtin_mintty();
  EXPECT_EQ(written_in(mintty, "FAILED", Colour::Red), "\x1b[31mFAILED\x1b[0m");
  EXPECT_EQ(written_in(mintty, "ok", Colour::Green), "\x1b[32mok\x1b[0m");
  EXPECT_EQ(written_in(mintty, "i", Colour::Yellow), "\x1b[33mi\x1b[0m");
}

// The restore strings are readable markers, so the expected text shows which one was chosen. In
// the foreground string, %p1 pushes the colour number and %d prints it: Green is 2, which gives
// "\x1b[32m".
CompiledEntry colour_entry() {
  CompiledEntry entry;
  entry.numbers = {{capability::kColors, 8}};
  entry.strings = {{capability::kSetAForeground, "\x1b[3%p1%dm"},
                   {capability::kSetABackground, "\x1b[4%p1%dm"},
                   {capability::kExitAttributeMode, "<sgr0>"},
                   {capability::kSetAttributes, "<sgr%?%p1%t;7%;>"},
                   {capability::kOrigPair, "<op>"}};
  return entry;
}

// A function that returns a value can't use ASSERT_TRUE, so a parse failure is recorded and an
// empty description stands in, which avoids dereferencing a missing result.
Terminal terminal_from(const CompiledEntry& entry) {
  auto description = parse_terminal_description(entry.bytes());
  EXPECT_TRUE(description.has_value());
  return Terminal::with_description(description ? std::move(*description) : TerminalDescription{});
}

TEST(DescriptionColours, RestoreWithTheFirstOfSgr0SgrOp) {
  CompiledEntry entry = colour_entry();
  EXPECT_EQ(written_in(terminal_from(entry), "ok", Colour::Green), "\x1b[32mok<sgr0>");
  entry.strings.erase(capability::kExitAttributeMode);
  // With a first parameter of zero the conditional part "7;" drops out, which leaves "<sgr>".
  EXPECT_EQ(written_in(terminal_from(entry), "ok", Colour::Green), "\x1b[32mok<sgr>");
  entry.strings.erase(capability::kSetAttributes);
  EXPECT_EQ(written_in(terminal_from(entry), "ok", Colour::Green), "\x1b[32mok<op>");
}

TEST(DescriptionColours, PlainWhenTheDescriptionCannotShowTheColour) {
  const struct {
    const char* what;
    // Lambdas without captures convert to this plain function pointer. Each case changes a fresh
    // entry, so no change leaks into the next one.
    void (*change)(CompiledEntry&);
  } cases[] = {
      {"no setaf", [](CompiledEntry& e) { e.strings.erase(capability::kSetAForeground); }},
      {"no setab", [](CompiledEntry& e) { e.strings.erase(capability::kSetABackground); }},
      {"no colours number", [](CompiledEntry& e) { e.numbers.clear(); }},
      {"colours not above the number",
       [](CompiledEntry& e) { e.numbers[capability::kColors] = 2; }},
      {"malformed setaf",
       [](CompiledEntry& e) { e.strings[capability::kSetAForeground] = "%p1%q"; }},
  };
  for (const auto& c : cases) {
    CompiledEntry entry = colour_entry();
    c.change(entry);
    EXPECT_EQ(written_in(terminal_from(entry), "ok", Colour::Green), "ok") << c.what;
  }
  // A count of two still allows the numbers 0 and 1. Red is 1 and keeps its colour, while Green is
  // 2 and came out plain above.
  CompiledEntry two_colours = colour_entry();
  two_colours.numbers[capability::kColors] = 2;
  EXPECT_EQ(written_in(terminal_from(two_colours), "FAILED", Colour::Red), "\x1b[31mFAILED<sgr0>");
}

// Off a console (as here, where output is a pipe or file) attribute changes do
// nothing, so no colour bytes enter the output.
TEST(ConsoleColours, NoColourBytesInTheStream) {
  for (std::optional<std::uint16_t> start :
       {std::optional<std::uint16_t>(), std::optional<std::uint16_t>(0x1F)}) {
    const Terminal console = Terminal::console_attributes(start);
    EXPECT_EQ(written_in(console, "FAILED", Colour::Red), "FAILED");
  }
}

TEST(ChooseTerminal, DescriptionThenMinttyThenConsole) {
  ScratchDirectory scratch;
  const std::string database = platform::join_path(scratch.path(), "db");
  // The entry sits in a subdirectory named after the first letter of the terminal name, as in a
  // terminfo directory tree.
  scratch.write("db/c", "crafted-colour", colour_entry().bytes());
  // Names that no real database holds, so that only the crafted one is found.
  const TerminfoSearch search{database, std::nullopt, std::nullopt};
  const struct {
    const char* what;
    TerminalEnvironment environment;
    // The ending tells which terminal was chosen: "<sgr0>" comes from the crafted description,
    // "\x1b[0m" from the built-in mintty one, and a bare "x" means that no escape sequences were
    // used.
    std::string written;
  } cases[] = {
      {"description found", {true, "crafted-colour", "mintty.exe", search}, "\x1b[31mx<sgr0>"},
      {"no description, mintty",
       {true, "absent-terminal-name", "mintty.exe", search},
       "\x1b[31mx\x1b[0m"},
      {"TERM set but not text, mintty",
       {true, std::nullopt, "mintty.exe", search},
       "\x1b[31mx\x1b[0m"},
      {"no TERM, mintty", {false, std::nullopt, "mintty.exe", search}, "x"},
      {"no description, other console host",
       {true, "absent-terminal-name", "other.exe", search},
       "x"},
      {"nothing set", {false, std::nullopt, std::nullopt, search}, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written_in(Terminal::choose(c.environment), "x", Colour::Red), c.written) << c.what;
  }
}

#ifdef _WIN32
// On a console, with no terminal variable set: each word takes its colour's
// bits over the background the console had, and what follows is back in
// that console's colours.
TEST(ConsoleColours, WordsOnAConsoleTakeTheColourOverTheStartBackground) {
  const testing::ConsoleScreen screen;
  if (!screen.usable()) GTEST_SKIP() << testing::kNoConsole;
  // The low four bits are the foreground (7, white) and the next four the background (1, blue).
  constexpr WORD kWhiteOnBlue = 0x17;
  // These colours must be in place before the terminal is chosen and used, because the words are
  // expected over this background and the text between them in these exact colours.
  platform::set_stdout_console_attributes(kWhiteOnBlue);
  const Terminal console = Terminal::choose(TerminalEnvironment{});
  const ReportWriter write = platform::write_stdout;
  // The carriage return moves the cursor to the first column, so the words start at the left edge
  // of the row.
  EXPECT_TRUE(write("\r").has_value());
  EXPECT_TRUE(console.write_coloured(write, "FAILED", Colour::Red).has_value());
  EXPECT_TRUE(write(" ").has_value());
  EXPECT_TRUE(console.write_coloured(write, "ok", Colour::Green).has_value());
  EXPECT_TRUE(console.write_coloured(write, "i", Colour::Yellow).has_value());
  EXPECT_TRUE(write(".").has_value());
  EXPECT_EQ(screen.characters(11), L"FAILED oki.");
  // Six cells for "FAILED" are red (4) over blue (0x10), hence 0x14. The space follows in 0x17,
  // "ok" takes 0x12 twice, "i" 0x16 and the full stop 0x17 again, eleven cells in all.
  std::vector<WORD> expected(6, 0x14);
  expected.insert(expected.end(), {kWhiteOnBlue, 0x12, 0x12, 0x16, kWhiteOnBlue});
  EXPECT_EQ(screen.attributes(11), expected);
  EXPECT_EQ(platform::stdout_console_attributes(), kWhiteOnBlue);
}
#endif

}  // namespace
}  // namespace runner
