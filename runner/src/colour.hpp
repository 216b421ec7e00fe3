// Colour on the console: whether the report uses it, and how a coloured word
// reaches the screen (escape sequences of a terminal description, or the
// text attributes of a Windows console).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/error.hpp"
#include "report_form.hpp"
#include "terminfo.hpp"

namespace runner {

// Colour numbers as terminal descriptions number them.
enum class Colour : std::uint8_t { Red = 1, Green = 2, Yellow = 3 };

// always: on; never: off; auto: on only when output is captured and standard
// output is an interactive terminal.
bool colour_enabled(ColorMode mode, bool capture_on, bool stdout_is_interactive_terminal);

// The terminal variables that decide how colour is produced.
struct TerminalEnvironment {
  bool term_set = false;
  std::optional<std::string> term;     // TERM, when it is text
  std::optional<std::string> msyscon;  // MSYSCON
  TerminfoSearch search;

  static TerminalEnvironment from_process();
};

// Colour numbers as Windows console foreground bits: 1 red is 4, 3 yellow 6;
// 8 to 15 add the intensity bit.
std::uint16_t console_foreground_bits(std::uint8_t colour);

class Terminal {
 public:
  // The description for TERM when one is found; else, under mintty, a
  // built-in 8-colour description; else the console's text attributes.
  static Terminal choose(const TerminalEnvironment& environment);
  static Terminal with_description(TerminalDescription description);
  // ESC[3{n}m to set, ESC[0m to restore, 8 colours.
  static Terminal builtin_mintty();
  // `start` is the console's attributes when the report began (nullopt when
  // unreadable: white on black).
  static Terminal console_attributes(std::optional<std::uint16_t> start);

  // Writes `text` in `colour` through `write`. A description that cannot
  // show the colour leaves the text plain.
  platform::Result<void> write_coloured(const ReportWriter& write, std::string_view text,
                                        Colour colour) const;

 private:
  struct ConsoleAttributes {
    std::uint16_t start;
  };
  using How = std::variant<TerminalDescription, ConsoleAttributes>;
  explicit Terminal(How how) : how_(std::move(how)) {}

  How how_;
};

}  // namespace runner
