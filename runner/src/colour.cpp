/*
 * Decides whether the report is coloured and writes text in a colour by one of two means.
 * Terminal::choose settles which: a terminal description, whose capabilities become escape
 * sequences around the text, or console attributes, set before the text and put back after it.
 * write_coloured follows that choice on each call.
 */
#include "colour.hpp"

#include <array>

#include "platform/console.hpp"
#include "platform/environment.hpp"

namespace runner {
namespace {

// The foreground bits for red, green and blue (4 + 2 + 1), with no background bit.
constexpr std::uint16_t kWhiteOnBlack = 7;

// The escape sequences that set colour n and restore the colours, when the
// description can show colour n.
struct ColourSequences {
  std::string set;
  std::string restore;
};

std::optional<ColourSequences> sequences_for(const TerminalDescription& description,
                                             std::uint8_t colour) {
  const auto setaf = description.string(capability::kSetAForeground);
  const auto colours = description.number(capability::kColors);
  // Colour numbers start at 0, so a count of 8 admits 0 to 7. The background capability is
  // required as well, though only the foreground is set.
  if (!setaf || !description.string(capability::kSetABackground) || !colours ||
      *colours <= colour) {
    return std::nullopt;
  }
  const CapabilityParameter parameter[] = {static_cast<std::int32_t>(colour)};
  std::optional<std::string> set = expand_capability(*setaf, parameter);
  if (!set) return std::nullopt;
  ColourSequences sequences{std::move(*set), {}};
  // The first of these capabilities present decides, even if its expansion fails; restore is then
  // empty, as it is when none is present.
  for (std::size_t restore :
       {capability::kExitAttributeMode, capability::kSetAttributes, capability::kOrigPair}) {
    if (const auto text = description.string(restore)) {
      sequences.restore = expand_capability(*text, {}).value_or(std::string());
      break;
    }
  }
  return sequences;
}

}  // namespace

bool colour_enabled(ColorMode mode, bool capture_on, bool stdout_is_interactive_terminal) {
  switch (mode) {
    case ColorMode::Always:
      return true;
    case ColorMode::Never:
      return false;
    case ColorMode::Auto:
      return capture_on && stdout_is_interactive_terminal;
  }
  return false;
}

TerminalEnvironment TerminalEnvironment::from_process() {
  TerminalEnvironment environment;
  environment.term_set = platform::env_present("TERM");
  environment.term = platform::env_text("TERM");
  environment.msyscon = platform::env_text("MSYSCON");
  environment.search = TerminfoSearch::from_environment();
  return environment;
}

std::uint16_t console_foreground_bits(std::uint8_t colour) {
  // Terminal numbering has red as 1 and blue as 4, the console the reverse, hence the reordering.
  // Colour 9 takes entry 1, which is 4, and adds intensity 8, giving 12.
  constexpr std::array<std::uint16_t, 8> kBits = {0, 4, 2, 6, 1, 5, 3, 7};
  const std::uint16_t intensity = colour >= 8 ? 8 : 0;
  return static_cast<std::uint16_t>(kBits[colour % 8] | intensity);
}

Terminal Terminal::choose(const TerminalEnvironment& environment) {
  if (environment.term) {
    if (auto description = load_terminal_description(*environment.term, environment.search)) {
      return with_description(std::move(*description));
    }
  }
  // Tests term_set, not term, so a TERM that is not text, or whose description fails to load,
  // still gets the built-in one.
  if (environment.term_set && environment.msyscon == "mintty.exe") return builtin_mintty();
  return console_attributes(platform::stdout_console_attributes());
}

Terminal Terminal::with_description(TerminalDescription description) {
  return Terminal(std::move(description));
}

Terminal Terminal::builtin_mintty() {
  TerminalDescription description;
  description.names = {"mintty"};
  // The vectors are indexed by capability, so each is sized to one past the highest index assigned
  // below.
  description.numbers.resize(capability::kColors + 1);
  description.numbers[capability::kColors] = 8;
  description.strings.resize(capability::kSetABackground + 1);
  // %p1 pushes the first parameter and %d prints it: red, number 1, gives ESC[31m.
  description.strings[capability::kSetAForeground] = "\x1b[3%p1%dm";
  description.strings[capability::kSetABackground] = "\x1b[4%p1%dm";
  description.strings[capability::kExitAttributeMode] = "\x1b[0m";
  return Terminal(std::move(description));
}

Terminal Terminal::console_attributes(std::optional<std::uint16_t> start) {
  return Terminal(ConsoleAttributes{start.value_or(kWhiteOnBlack)});
}

platform::Result<void> Terminal::write_coloured(const ReportWriter& write, std::string_view text,
                                                Colour colour) const {
  const auto number = static_cast<std::uint8_t>(colour);
  if (const auto* description = std::get_if<TerminalDescription>(&how_)) {
    const std::optional<ColourSequences> sequences = sequences_for(*description, number);
    if (!sequences) return write(text);
    return write(sequences->set + std::string(text) + sequences->restore);
  }
  // Attribute changes apply to what is written after them, so everything
  // before has already been flushed by the writer.
  const std::uint16_t start = std::get<ConsoleAttributes>(how_).start;
  // The mask keeps the starting background and drops the old foreground: start 0x17 with red gives
  // 0x10 | 4 = 0x14.
  platform::set_stdout_console_attributes(
      static_cast<std::uint16_t>((start & 0xF0) | console_foreground_bits(number)));
  platform::Result<void> written = write(text);
  // Put back before the result is returned, so a failed write does not leave the console coloured.
  platform::set_stdout_console_attributes(start);
  return written;
}

}  // namespace runner
