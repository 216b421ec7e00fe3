#include "options.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bazel_protocol.hpp"
#include "option_number.hpp"
#include "platform/error.hpp"
#include "platform/utf8.hpp"
#include "settings.hpp"

namespace runner {

namespace {

// A value a choice option allows; a gated one only with `-Z unstable-options`.
struct Choice {
  std::string_view value;
  bool gated = false;
};

// In the order of ColorMode: an allowed value is read as the enumerator in
// its place.
constexpr Choice kColorChoices[] = {{"auto"}, {"always"}, {"never"}};
// A choice's index is its enumerator: one choice per enumerator, the last last.
static_assert(std::size(kColorChoices) == static_cast<std::size_t>(ColorMode::Never) + 1);

// The report forms' names, in the order of their table: an allowed value is
// read as the row in its place.
constexpr auto kFormatChoices = [] {
  std::array<Choice, std::size(kReportForms)> choices;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    choices[i] = {kReportForms[i].name, kReportForms[i].gated};
  }
  return choices;
}();

// How a list of choices is written: `between` separates the values, `last`
// the final two.
struct ListStyle {
  std::string_view between;
  std::string_view last;
};

// The three styles give `auto|always|never`, `auto, always, or never` and `pretty, terse, json or
// junit`.
constexpr ListStyle kPlaceholderList{"|", "|"};
constexpr ListStyle kColorRefusalList{", ", ", or "};
constexpr ListStyle kFormatRefusalList{", ", " or "};

// Counts the exact length that join_choices will fill, so both must place the separators by the
// same rule. For the colors in the refusal style that is 4 + 2 + 6 + 5 + 5 = 22 characters.
constexpr std::size_t joined_size(std::span<const Choice> choices, ListStyle style) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) size += (i + 1 == choices.size() ? style.last : style.between).size();
    size += choices[i].value.size();
  }
  return size;
}

// The values of a choice table in one text with static storage.
template <std::size_t Size>
struct JoinedChoices {
  // Holds exactly Size characters with no terminating zero, so the text must be read through view.
  std::array<char, Size> text{};

  constexpr std::string_view view() const { return {text.data(), Size}; }
};

// Writing past the Size characters would not be a constant expression and stops the compile;
// writing fewer would leave zero characters at the end of the view.
template <std::size_t Size>
constexpr JoinedChoices<Size> join_choices(std::span<const Choice> choices, ListStyle style) {
  JoinedChoices<Size> joined;
  std::size_t at = 0;
  const auto put = [&joined, &at](std::string_view part) {
    for (char c : part) joined.text[at++] = c;
  };
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) put(i + 1 == choices.size() ? style.last : style.between);
    put(choices[i].value);
  }
  return joined;
}

// One constant per pair of table and style. The views in kOptions point into these constants,
// which live as long as the program.
template <const auto& kChoices, const ListStyle& kStyle>
constexpr auto kJoined = join_choices<joined_size(kChoices, kStyle)>(kChoices, kStyle);

// -q is --format=terse.
constexpr std::size_t kTerseForm = [] {
  std::size_t i = 0;
  while (i < std::size(kReportForms) && kReportForms[i].name != "terse") ++i;
  return i;
}();
static_assert(kTerseForm < std::size(kReportForms));

// The --format description: a line for each form, its name padded to the
// longest, " = " and its help line; a ";" ends each line but the last.
constexpr std::string_view kFormatHeading = "Configure formatting of output:";

constexpr std::size_t kFormatNameWidth = [] {
  std::size_t width = 0;
  for (const ReportFormRow& row : kReportForms) width = std::max(width, row.name.size());
  return width;
}();

template <class Put>
constexpr void put_format_description(const Put& put) {
  put(kFormatHeading);
  for (std::size_t i = 0; i < std::size(kReportForms); ++i) {
    const ReportFormRow& row = kReportForms[i];
    put("\n    ");
    put(row.name);
    for (std::size_t pad = row.name.size(); pad < kFormatNameWidth; ++pad) put(" ");
    put(" = ");
    put(row.help_line);
    if (i + 1 < std::size(kReportForms)) put(";");
  }
}

constexpr std::size_t kFormatDescriptionSize = [] {
  std::size_t size = 0;
  put_format_description([&size](std::string_view part) { size += part.size(); });
  return size;
}();

constexpr JoinedChoices<kFormatDescriptionSize> kFormatDescription = [] {
  JoinedChoices<kFormatDescriptionSize> joined;
  std::size_t at = 0;
  put_format_description([&joined, &at](std::string_view part) {
    for (char c : part) joined.text[at++] = c;
  });
  return joined;
}();

// One row drives both parsing and help. The placeholder is more than help wording: takes_value
// reads it, so filling or emptying it changes whether the option consumes an argument.
struct OptionSpec {
  std::string_view short_name;   // one character, or empty
  std::string_view long_name;    // empty for -Z
  std::string_view placeholder;  // empty for a flag
  std::string_view description;
  bool gated = false;  // accepted only with `-Z unstable-options`
  std::span<const Choice> choices = {};
  std::string_view choices_in_refusal = {};  // the choices as a refusal lists them
};

// Table order is the order of the help rows and of the check for repeats.
enum Opt : std::size_t {
  // Each value is used as an index into kOptions and ScanResult::given, so inserting or moving one
  // means doing the same in the table.
  kIncludeIgnored,
  kIgnored,
  kForceRunInProcess,
  kExcludeShouldPanic,
  kTest,
  kBench,
  kList,
  kFailFast,
  kHelp,
  kLogfile,
  kNoCapture,
  kTestThreads,
  kSkip,
  kQuiet,
  kExact,
  kColor,
  kFormat,
  kShowOutput,
  kUnstable,
  kReportTime,
  kEnsureTime,
  kShuffle,
  kShuffleSeed,
  kNocaptureAlias,
  kOptionCount,
};

constexpr std::array<OptionSpec, kOptionCount> kOptions{{
    {"", "include-ignored", "", "Run ignored and not ignored tests"},
    {"", "ignored", "", "Run only ignored tests"},
    {"", "force-run-in-process", "",
     "Run tests inside the runner's own process even when the build aborts, rather than "
     "unwinds, on an abrupt end",
     true},
    {"", "exclude-should-panic", "", "Leave out tests that are marked as expected to end abruptly",
     true},
    {"", "test", "", "Run tests and not benchmarks"},
    {"", "bench", "", "Run benchmarks instead of tests"},
    {"", "list", "", "List all tests and benchmarks"},
    {"", "fail-fast", "", "Don't start new tests after the first failure", true},
    {"h", "help", "", "Display this message"},
    {"", "logfile", "PATH", "Write logs to the specified file (deprecated)"},
    {"", "no-capture", "", "don't capture stdout/stderr of each task, allow printing directly"},
    {"", "test-threads", "n_threads", "Number of threads used for running tests in parallel"},
    {"", "skip", "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {"q", "quiet", "",
     "Display one character per test instead of one line. Alias to --format=terse"},
    {"", "exact", "", "Exactly match filters rather than by substring"},
    {"", "color", kJoined<kColorChoices, kPlaceholderList>.view(),
     "Configure coloring of output:\n"
     "    auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "    always = always colorize output;\n"
     "    never  = never colorize output;",
     false, kColorChoices, kJoined<kColorChoices, kColorRefusalList>.view()},
    {"", "format", kJoined<kFormatChoices, kPlaceholderList>.view(), kFormatDescription.view(),
     false, kFormatChoices, kJoined<kFormatChoices, kFormatRefusalList>.view()},
    {"", "show-output", "", "Show captured stdout of successful tests"},
    {"Z", "", "unstable-options",
     "Enable the flags of development builds:\n"
     "    unstable-options = Allow use of experimental features"},
    {"", "report-time", "",
     "Show execution time of each test.\n"
     "\n"
     "Threshold values for colored output are read from the\n"
     "`INTAKE_TIME_UNIT`, `INTAKE_TIME_INTEGRATION` and\n"
     "`INTAKE_TIME_DOCTEST` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
     "is 0.5 seconds, and the critical time is 2 seconds.\n"
     "\n"
     "Not available for --format=terse",
     true},
    {"", "ensure-time", "",
     "Treat excess of the test execution time limit as error.\n"
     "\n"
     "Threshold values for this option can be configured via\n"
     "`INTAKE_TIME_UNIT`, `INTAKE_TIME_INTEGRATION` and\n"
     "`INTAKE_TIME_DOCTEST` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "\n"
     "`CRITICAL_TIME` here means the limit that should not be exceeded by test.",
     true},
    {"", "shuffle", "", "Run tests in random order", true},
    {"", "shuffle-seed", "SEED",
     "Run tests in random order; seed the random number generator with SEED", true},
    {"", "nocapture", "", "Deprecated, use `--no-capture`"},
}};

// The attribute block is the help's fixed wording; here a benchmark's run
// function takes no argument, as a check's does (CheckDescriptor::run).
constexpr std::string_view kClosingText =
    "\n\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `runner::check(...)`       - Declares a check function, which the runner runs as a\n"
    "                                 test. The function takes no arguments.\n"
    "    `runner::benchmark(...)`   - Declares a benchmark function. The function takes one\n"
    "                                 argument, the benchmark timer.\n"
    "    `runner::should_fail(...)` - Marks a check that passes only if it ends abruptly,\n"
    "                                 by a failed assertion or an explicit runner::fail.\n"
    "                                 An optional text must then occur in the failure message.\n"
    "    `runner::ignore(...)`      - Marks a check that the runner leaves out of\n"
    "                                 normal test runs. Running with --ignored or "
    "--include-ignored will run\n"
    "                                 these tests.\n";

// Column 24 plus a width of 54 ends a wrapped line at 78 characters at most, unless a single word
// is longer.
constexpr std::size_t kDescriptionColumn = 24;
constexpr std::size_t kDescriptionWidth = 54;

// std::isspace would not do here: it is not constexpr, and it depends on the locale.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Characters, not bytes: the help's columns count what the terminal shows.
constexpr std::size_t text_width(std::string_view text) {
  // UTF-8 continuation bytes have 10 as their top two bits and are left out: the two bytes C3 A9
  // of é count as one character.
  std::size_t width = 0;
  for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

// The help after its usage line, laid out by the compiler so that a --help
// only copies it. Its room is fixed: text beyond it stops the compile.
struct HelpBody {
  std::array<char, 8192> bytes{};
  // The next free position as well as the length; text cuts off the unused rest of the array.
  std::size_t size = 0;

  constexpr void append(std::string_view text) {
    for (const char c : text) bytes[size++] = c;
  }
  constexpr void append_spaces(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[size++] = ' ';
  }
  constexpr std::string_view text() const { return {bytes.data(), size}; }
};

// Words of each line of the description, at most kDescriptionWidth
// characters to a line; every line after the first starts at the
// description column.
constexpr void append_description(HelpBody& body, std::string_view description) {
  // Runs of spaces inside a line shrink to one and its indentation is dropped, because the text is
  // rebuilt word by word. A line with no words leaves nothing behind, since a line break is
  // written only ahead of a word.
  bool first_line = true;
  std::string_view rest = trim(description);
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t line_width = 0;  // 0: no word on the line yet
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_space(line[i])) ++i;
      std::size_t j = i;
      while (j < line.size() && !is_space(line[j])) ++j;
      // Just trailing spaces were left on this line.
      if (j == i) break;
      const std::string_view word = line.substr(i, j - i);
      const std::size_t word_width = text_width(word);
      // Setting the width to 0 sends the word to the branch that starts a new line. After 50
      // characters a word of 3 still fits, as 50 + 1 + 3 = 54, while one of 4 wraps; a word wider
      // than the limit is kept whole.
      if (line_width > 0 && line_width + 1 + word_width > kDescriptionWidth) line_width = 0;
      if (line_width > 0) {
        body.append(" ");
        ++line_width;
      } else if (!first_line) {
        body.append("\n");
        body.append_spaces(kDescriptionColumn);
      }
      // From here on a new line needs a break and the indent; the very first word did not, because
      // append_help_row has already brought the row to the column.
      first_line = false;
      body.append(word);
      line_width += word_width;
      i = j;
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
}

constexpr void append_help_row(HelpBody& body, const OptionSpec& option) {
  // Marks where the row begins so that its head can be measured: the head of --help, with its
  // indent and `-h, `, is 15 wide and gets 9 spaces.
  const std::size_t row_start = body.size;
  body.append("    ");
  if (!option.short_name.empty()) {
    body.append("-");
    body.append(option.short_name);
    body.append(option.long_name.empty() ? " " : ", ");
  } else {
    body.append("    ");
  }
  if (!option.long_name.empty()) {
    body.append("--");
    body.append(option.long_name);
    body.append(" ");
  }
  body.append(option.placeholder);
  const std::size_t width = text_width(body.text().substr(row_start));
  // A head of 24 or more leaves no room for a gap, so the description moves to the next line. The
  // head of --include-ignored is 26 wide and does so; that of -Z is 23 and still gets one space.
  if (width < kDescriptionColumn) {
    body.append_spaces(kDescriptionColumn - width);
  } else {
    body.append("\n");
    body.append_spaces(kDescriptionColumn);
  }
  append_description(body, option.description);
}

constexpr HelpBody kHelpBody = [] {
  HelpBody body;
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    // The deprecated spelling `--nocapture` is parsed but not listed. Skipping it leaves no gap,
    // because the break is written ahead of a row and not after it.
    if (i == kNocaptureAlias) continue;
    if (i > 0) body.append("\n");
    append_help_row(body, kOptions[i]);
  }
  body.append("\n");
  body.append(kClosingText);
  return body;
}();

}  // namespace

FormSettings form_settings(const RunOptions& options, bool several_workers) {
  return {options.show_output, options.time_limits, options.color, !options.no_capture,
          several_workers};
}

std::string help_text(std::string_view program) {
  return "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\nOptions:\n" +
         std::string(kHelpBody.text());
}

namespace {

// What a clean scan found: every value (an empty text for a flag) of each
// option, and the free arguments.
struct ScanResult {
  // An empty list means not given, which is why a flag stores an empty text for each use. After
  // scan, lists other than that of kSkip hold at most one value.
  std::array<std::vector<std::string>, kOptionCount> given;
  std::vector<std::string> free;

  bool has(Opt option) const { return !given[option].empty(); }
  // The pointer leads into `given` and is good only while this ScanResult lives unchanged.
  const std::string* value(Opt option) const {
    return given[option].empty() ? nullptr : &given[option].front();
  }
};

std::optional<Opt> find_short(std::string_view name) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (!kOptions[i].short_name.empty() && kOptions[i].short_name == name) return Opt(i);
  }
  return std::nullopt;
}

// Rows without a long name are passed over, so the empty name in `--=x` does not match the row of
// -Z.
std::optional<Opt> find_long(std::string_view name) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (!kOptions[i].long_name.empty() && kOptions[i].long_name == name) return Opt(i);
  }
  return std::nullopt;
}

bool takes_value(Opt option) { return !kOptions[option].placeholder.empty(); }

std::string quoted_name(std::string_view name) { return "'" + std::string(name) + "'"; }

// Bytes of the character that starts with `lead`; a byte that begins no
// UTF-8 sequence stands alone.
std::size_t character_length(char lead) {
  // The floor of 1 keeps the name cut from an argument non-empty, so a refusal can quote the stray
  // byte.
  return std::max<std::size_t>(1, platform::utf8_sequence_length(static_cast<unsigned char>(lead)));
}

// Starts at index 1 because the first argument is taken as the program's name. The first error in
// argument order is returned, except that repeats are looked for after all arguments have been
// read.
platform::Result<ScanResult, std::string> scan(std::span<const std::string> args) {
  ScanResult result;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Takes the option's value from the next argument.
    auto next_value = [&](Opt option,
                          std::string_view written) -> platform::Result<void, std::string> {
      if (i + 1 >= args.size()) {
        return std::unexpected("Argument to option " + quoted_name(written) + " missing");
      }
      // Advancing `i` moves the outer loop past the value. The value is taken whatever it looks
      // like, so `--skip --list` stores `--list` as a pattern and does not ask for a listing.
      result.given[option].push_back(args[++i]);
      return {};
    };
    // All that follows is free, dashes or not. A `--` in the place of an option's value has
    // already been consumed by next_value and does not get here.
    if (arg == "--") {
      result.free.insert(result.free.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         args.end());
      break;
    }
    // A lone `-` and an empty argument are free arguments too.
    if (arg.size() < 2 || arg[0] != '-') {
      result.free.emplace_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      const std::string_view body = arg.substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      // A single character after two dashes is looked up as a short name, so `--h` means the same
      // as `-h`.
      const auto option = text_width(name) == 1 ? find_short(name) : find_long(name);
      if (!option) return std::unexpected("Unrecognized option: " + quoted_name(name));
      if (equals != std::string_view::npos) {
        if (!takes_value(*option)) {
          return std::unexpected("Option " + quoted_name(name) + " does not take an argument");
        }
        // The text after the first `=` is the value: `--skip=a=b` stores `a=b`, and `--skip=`
        // stores an empty text that still counts as given.
        result.given[*option].emplace_back(body.substr(equals + 1));
      } else if (takes_value(*option)) {
        INTAKE_TRY(next_value(*option, name));
      } else {
        result.given[*option].emplace_back();
      }
      continue;
    }
    // Short options may be run together: `-qh` sets both flags. The first one that takes a value
    // claims the rest of the argument, as in `-Zunstable-options`, or the next argument when
    // nothing is left.
    for (std::size_t k = 1; k < arg.size();) {
      const std::string_view name = arg.substr(k, character_length(arg[k]));
      k += name.size();
      const auto option = find_short(name);
      if (!option) return std::unexpected("Unrecognized option: " + quoted_name(name));
      if (!takes_value(*option)) {
        result.given[*option].emplace_back();
      } else if (k < arg.size()) {
        result.given[*option].emplace_back(arg.substr(k));
        break;
      } else {
        INTAKE_TRY(next_value(*option, name));
      }
    }
  }
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    // Spellings of one row count together, so `-q --quiet` is refused, while `--no-capture
    // --nocapture` are two rows and pass.
    if (i == kSkip || result.given[i].size() < 2) continue;
    const OptionSpec& option = kOptions[i];
    const std::string_view name = option.long_name.empty() ? option.short_name : option.long_name;
    return std::unexpected("Option " + quoted_name(name) + " given more than once");
  }
  return result;
}

// The refusals' wording is fixed for users; what they call development builds
// is a process whose environment holds the bootstrap-marker variable (see
// bootstrap_marker_present), the gate that `-Z unstable-options` then opens.
std::string gated_refusal(std::string_view item, std::string_view kind) {
  // Serves flags, options and single values alike, as in `The "shuffle" flag` or `The "json"
  // format`.
  return "The \"" + std::string(item) + "\" " + std::string(kind) +
         " is only accepted on development builds of the toolchain, with `-Z unstable-options`";
}

// The first gated option given while the gate is closed, in table order.
std::optional<Refusal> gate_refusal(const ScanResult& scanned, bool gate_open) {
  if (gate_open) return std::nullopt;
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionSpec& option = kOptions[i];
    if (option.gated && scanned.has(Opt(i))) {
      return Refusal{
          gated_refusal(option.long_name, option.placeholder.empty() ? "flag" : "option")};
    }
  }
  return std::nullopt;
}

// Returns a pointer into the option's own table, from which chosen subtracts the table's start to
// get the index.
const Choice* find_choice(const OptionSpec& option, std::string_view value) {
  for (const Choice& choice : option.choices) {
    if (choice.value == value) return &choice;
  }
  return nullptr;
}

// The first value of a choice option, in table order, that the option does
// not allow, or allows only while the gate is open.
std::optional<Refusal> choice_refusal(const ScanResult& scanned, bool gate_open) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionSpec& option = kOptions[i];
    const std::string* value = scanned.value(Opt(i));
    if (option.choices.empty() || value == nullptr) continue;
    const Choice* choice = find_choice(option, *value);
    // An unknown value gets the list of choices, gated ones included, even while the gate is
    // closed.
    if (choice == nullptr) {
      return Refusal{"argument for --" + std::string(option.long_name) + " must be " +
                     std::string(option.choices_in_refusal) + " (was " + *value + ")"};
    }
    if (choice->gated && !gate_open) return Refusal{gated_refusal(*value, option.long_name)};
  }
  return std::nullopt;
}

// An allowed choice as the enumerator in the same place.
template <class Enum>
std::optional<Enum> chosen(const ScanResult& scanned, Opt option) {
  const std::string* value = scanned.value(option);
  if (value == nullptr) return std::nullopt;
  // Needs a value that choice_refusal has already accepted, since find_choice would otherwise
  // return null. `terse` at index 1 becomes the enumerator with value 1.
  return Enum(find_choice(kOptions[option], *value) - kOptions[option].choices.data());
}

platform::Result<std::uint64_t, std::string> worker_count_value(std::string_view text) {
  const auto count = parse_option_number(text);
  if (!count.has_value()) {
    return std::unexpected(
        "argument for --test-threads must be a number > 0 (error: " + count.error() + ")");
  }
  // Zero parses as a number, so it needs its own check and wording.
  if (count.value() == 0) {
    return std::unexpected(std::string("argument for --test-threads must not be 0"));
  }
  return count.value();
}

// Turns a clean scan into options, or the first refusal. The steps run in a
// fixed order, and nothing after a refusal is looked at (environment
// variables included): gated options are refused before any variable is
// read, choice values only after the worker count.
ParseOutcome interpret(const ScanResult& scanned) {
  RunOptions options;
  bool gate_open = false;
  if (const std::string* value = scanned.value(kUnstable)) {
    if (!bootstrap_marker_present()) {
      return Refusal{"the option `Z` is only accepted on development builds of the toolchain"};
    }
    if (*value != "unstable-options") return Refusal{"Unrecognized option to `Z`"};
    gate_open = true;
  }
  if (auto refusal = gate_refusal(scanned, gate_open)) return *std::move(refusal);
  options.force_in_process = scanned.has(kForceRunInProcess);
  options.exclude_should_fail = scanned.has(kExcludeShouldPanic);
  options.fail_fast = scanned.has(kFailFast);
  if (scanned.has(kReportTime) || scanned.has(kEnsureTime)) {
    auto limits = time_thresholds_from_environment(scanned.has(kEnsureTime));
    if (!limits) return AbruptEnd{std::move(limits).error()};
    options.time_limits = limits.value();
  }

  options.shuffle = gate_open && (scanned.has(kShuffle) || shuffle_from_environment());

  if (const std::string* seed = scanned.value(kShuffleSeed)) {
    const auto number = parse_option_number(*seed);
    if (!number.has_value()) {
      return Refusal{"argument for --shuffle-seed must be a number (error: " + number.error() +
                     ")"};
    }
    options.shuffle_seed = number.value();
  } else if (gate_open) {
    auto seed = shuffle_seed_from_environment();
    if (!seed) return AbruptEnd{std::move(seed).error()};
    options.shuffle_seed = seed.value();
  }

  options.exact = scanned.has(kExact);
  options.list_only = scanned.has(kList);
  options.skip_patterns = scanned.given[kSkip];
  options.run_benchmarks = scanned.has(kBench);
  options.run_checks = !scanned.has(kBench) || scanned.has(kTest);

  if (scanned.has(kIgnored) && scanned.has(kIncludeIgnored)) {
    return Refusal{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  options.ignored_mode = scanned.has(kIncludeIgnored) ? IgnoredMode::Include
                         : scanned.has(kIgnored)      ? IgnoredMode::Only
                                                      : IgnoredMode::Normal;

  options.name_filters = scanned.free;

  options.no_capture =
      scanned.has(kNoCapture) || scanned.has(kNocaptureAlias) || no_capture_from_environment();

  if (const std::string* threads = scanned.value(kTestThreads)) {
    auto count = worker_count_value(*threads);
    if (!count) return Refusal{std::move(count).error()};
    options.worker_count = count.value();
  }

  if (auto refusal = choice_refusal(scanned, gate_open)) return *std::move(refusal);
  options.color = chosen<ColorMode>(scanned, kColor).value_or(ColorMode::Auto);
  if (const std::string* format = scanned.value(kFormat)) {
    options.format = &kReportForms[find_choice(kOptions[kFormat], *format) - kFormatChoices.data()];
  } else if (scanned.has(kQuiet)) {
    options.format = &kReportForms[kTerseForm];
  }

  options.show_output = scanned.has(kShowOutput);

  std::optional<std::string> warning;
  if (const std::string* path = scanned.value(kLogfile)) {
    options.log_path = *path;
    // The warning has no line end: the next output continues on its line.
    warning = "warning: `--logfile` is deprecated";
  }
  return Accepted{std::move(options), std::move(warning)};
}

}  // namespace

ParseOutcome parse_run_options(std::span<const std::string> args) {
  auto scanned = scan(args);
  if (!scanned) return Refusal{std::move(scanned).error()};
  if (scanned.value().has(kHelp)) {
    return Help{help_text(args.empty() ? "..." : std::string_view(args[0]))};
  }
  ParseOutcome outcome = interpret(scanned.value());
  if (auto* accepted = std::get_if<Accepted>(&outcome)) {
    auto protocol = bazel_protocol_from_environment();
    if (!protocol) return Refusal{std::move(protocol).error()};
    RunOptions& options = accepted->options;
    options.bazel = std::move(protocol).value();
    // The test filter is the one name filter when the command line gives none.
    if (options.name_filters.empty() && options.bazel.test_filter) {
      options.name_filters.push_back(*options.bazel.test_filter);
    }
    auto limits = tool_limits_from_environment(std::chrono::steady_clock::now());
    if (!limits) return Refusal{std::move(limits).error()};
    options.tool_limits = std::move(limits).value();
  }
  return outcome;
}

}  // namespace runner
