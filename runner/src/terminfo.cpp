/*
 * Finds a terminal's compiled terminfo entry, parses it into booleans, numbers and strings, and
 * expands parameterised capability strings. Loading goes from search settings to a directory list,
 * to the first matching file, to its bytes and then to the parser; expansion is a separate step
 * that runs a small stack machine over one string. Failures come back as an empty optional, so a
 * malformed entry or capability gives no partial result.
 */
#include "terminfo.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "platform/text.hpp"

namespace runner {
namespace {

// The first two bytes of an entry, read little-endian, select the width of its numbers section: 2
// bytes for this value, 4 for the next. The header fields and string offsets stay 2 bytes wide in
// both.
constexpr std::uint16_t kLegacyMagic = 0432;
constexpr std::uint16_t kExtendedNumberMagic = 01036;

// A bounds-checked cursor over the entry's bytes.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::string_view> take(std::size_t count) {
    // Subtracting keeps the test free of overflow, because at_ never exceeds the size. A refused
    // take leaves the cursor where it was.
    if (count > bytes_.size() - at_) return std::nullopt;
    std::string_view part = bytes_.substr(at_, count);
    at_ += count;
    return part;
  }
  std::optional<std::uint32_t> unsigned_le(std::size_t width) {
    const std::optional<std::string_view> part = take(width);
    if (!part) return std::nullopt;
    std::uint32_t value = 0;
    // Runs from the last byte to the first so that the first ends up lowest: the bytes 1A 01 give
    // 0x011A. The result has room for a width of at most 4.
    for (std::size_t i = width; i-- > 0;) {
      value = (value << 8) | static_cast<unsigned char>((*part)[i]);
    }
    return value;
  }
  // A signed little-endian value of 2 or 4 bytes.
  std::optional<std::int32_t> signed_le(std::size_t width) {
    const std::optional<std::uint32_t> raw = unsigned_le(width);
    if (!raw) return std::nullopt;
    // Narrowing to 16 bits first restores the sign: FF FF becomes -1, where a direct conversion
    // would give 65535 and hide an absent capability.
    if (width == 2) return static_cast<std::int16_t>(static_cast<std::uint16_t>(*raw));
    return static_cast<std::int32_t>(*raw);
  }
  std::size_t position() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Going through char8_t makes the path constructor read the bytes as UTF-8 instead of the
// platform's narrow encoding, which matters on Windows.
std::filesystem::path native_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A failed query counts as not regular, so the search simply moves on to the next candidate.
bool is_regular_file(const std::string& path) {
  const platform::Result<platform::FileType> type = platform::file_type(path);
  return type.has_value() && type.value() == platform::FileType::Regular;
}

// Entries are small; anything larger than this is not one.
constexpr std::uintmax_t kLargestEntry = 1 << 20;

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(native_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  // The last block is usually short, which makes read fail although bytes arrived; the gcount test
  // keeps that block. The size is checked after each append, so at most one buffer beyond the
  // limit is ever held.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kLargestEntry) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

// An index past the stored values reads as absent, here and in the two lookups below, since an
// entry may store fewer capabilities than the caller knows of.
bool TerminalDescription::flag(std::size_t index) const {
  return index < booleans.size() && booleans[index];
}

std::optional<std::int32_t> TerminalDescription::number(std::size_t index) const {
  return index < numbers.size() ? numbers[index] : std::nullopt;
}

std::optional<std::string_view> TerminalDescription::string(std::size_t index) const {
  if (index >= strings.size() || !strings[index]) return std::nullopt;
  // The view points into this description and must not outlive it or a change to its strings.
  return std::string_view(*strings[index]);
}

// Reads the sections strictly in file order, since each one starts where the one before it ended:
// header, names, booleans, an optional padding byte, numbers, string offsets, string table. A
// section that runs past the end rejects the whole entry.
std::optional<TerminalDescription> parse_terminal_description(std::string_view bytes) {
  ByteReader reader(bytes);
  const auto magic = reader.unsigned_le(2);
  if (!magic || (*magic != kLegacyMagic && *magic != kExtendedNumberMagic)) return std::nullopt;
  const std::size_t number_width = *magic == kLegacyMagic ? 2 : 4;

  std::int32_t header[5];
  for (std::int32_t& field : header) {
    const auto value = reader.signed_le(2);
    // Refusing negative sizes here matters for the casts to size_t below, which would turn -1 into
    // an enormous count.
    if (!value || *value < 0) return std::nullopt;
    field = *value;
  }
  const auto [names_size, boolean_count, number_count, string_count, table_size] = header;

  TerminalDescription description;
  const auto names = reader.take(static_cast<std::size_t>(names_size));
  // The names section must end in a zero byte, which is dropped before the split: "a|b" and a zero
  // give the names "a" and "b".
  if (!names || names->empty() || names->back() != '\0') return std::nullopt;
  description.names = platform::split_at(names->substr(0, names->size() - 1), '|');

  const auto booleans = reader.take(static_cast<std::size_t>(boolean_count));
  if (!booleans) return std::nullopt;
  // Only the byte 1 means true; any other value, such as a cancelled mark, reads as false.
  for (char value : *booleans) description.booleans.push_back(value == 1);
  // Numbers start on an even offset.
  if (reader.position() % 2 != 0 && !reader.take(1)) return std::nullopt;

  // The header takes 12 bytes, so padding occurs exactly when names and booleans add up to an odd
  // size: 5 and 4 bytes end at offset 21, and the numbers start at 22.
  for (std::int32_t i = 0; i < number_count; ++i) {
    const auto value = reader.signed_le(number_width);
    if (!value) return std::nullopt;
    // A negative number is stored as an empty optional so that later capabilities keep their
    // index.
    description.numbers.push_back(*value >= 0 ? std::optional<std::int32_t>(*value) : std::nullopt);
  }

  // The offsets are collected first because the table they point into comes after all of them.
  std::vector<std::int32_t> offsets;
  for (std::int32_t i = 0; i < string_count; ++i) {
    const auto offset = reader.signed_le(2);
    if (!offset) return std::nullopt;
    offsets.push_back(*offset);
  }
  const auto table = reader.take(static_cast<std::size_t>(table_size));
  if (!table) return std::nullopt;
  for (std::int32_t offset : offsets) {
    // Negative offsets mark absent (-1) or cancelled (-2) capabilities.
    if (offset < 0) {
      description.strings.emplace_back();
      continue;
    }
    const auto start = static_cast<std::size_t>(offset);
    // With the table "ab", zero, "cd", zero, offset 3 gives "cd". A start beyond the table or a
    // string without its closing zero rejects the entry.
    const std::size_t end = table->find('\0', start);
    if (start >= table->size() || end == std::string_view::npos) return std::nullopt;
    description.strings.emplace_back(std::string(table->substr(start, end - start)));
  }
  // An extended section of user-defined capabilities may follow; the
  // standard capabilities are all this reader needs.
  return description;
}

TerminfoSearch TerminfoSearch::from_environment() {
  TerminfoSearch search;
  search.terminfo = platform::env_text("TERMINFO");
  search.terminfo_dirs = platform::env_text("TERMINFO_DIRS");
  search.home = platform::env_text("HOME");
  if (!search.home) search.home = platform::env_text("USERPROFILE");
  return search;
}

// The order is the search priority. When terminfo_dirs is set, it replaces the home directory and
// the fixed list, while terminfo still comes first. An empty element stands for the system
// directory, so "/a::/b" searches /a, /usr/share/terminfo and /b.
std::vector<std::string> terminfo_directories(const TerminfoSearch& search) {
  std::vector<std::string> directories;
  if (search.terminfo) directories.push_back(*search.terminfo);
  if (search.terminfo_dirs) {
    for (std::string& entry : platform::split_at(*search.terminfo_dirs, ':')) {
      directories.push_back(entry.empty() ? "/usr/share/terminfo" : std::move(entry));
    }
    return directories;
  }
  if (search.home) directories.push_back(platform::join_path(*search.home, ".terminfo"));
  for (const char* fixed :
       {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
    directories.emplace_back(fixed);
  }
  return directories;
}

std::optional<std::string> find_terminal_description_file(
    std::string_view name, std::span<const std::string> directories) {
  // The name is a file name: it cannot be empty or reach into other directories.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos) {
    return std::nullopt;
  }
  char hex[3];
  // The cast to unsigned char keeps a byte above 0x7F at two digits; sign extension would give
  // eight, and the buffer holds two and the terminator.
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name.front()));
  for (const std::string& directory : directories) {
    if (!platform::is_directory(directory)) continue;
    // Both directory layouts are tried, the letter before its hex code: "xterm" is looked for as
    // x/xterm and then 78/xterm.
    for (const std::string& subdirectory : {std::string(1, name.front()), std::string(hex)}) {
      std::string path = platform::join_path(platform::join_path(directory, subdirectory), name);
      if (is_regular_file(path)) return path;
    }
  }
  return std::nullopt;
}

// Only the first file found is tried. If it cannot be read or parsed, the result is empty and
// later directories are not consulted.
std::optional<TerminalDescription> load_terminal_description(std::string_view name,
                                                             const TerminfoSearch& search) {
  const std::vector<std::string> directories = terminfo_directories(search);
  const std::optional<std::string> path = find_terminal_description_file(name, directories);
  if (!path) return std::nullopt;
  const std::optional<std::string> bytes = read_small_file(*path);
  if (!bytes) return std::nullopt;
  return parse_terminal_description(*bytes);
}

namespace {

// The running state of one expansion: the parameters, the stack and the
// variables (dynamic a-z and static A-Z, both fresh for each expansion).
class Expansion {
 public:
  explicit Expansion(std::span<const CapabilityParameter> given) {
    // Parameters past the ninth are ignored, and those not given keep the variant's default value.
    for (std::size_t i = 0; i < given.size() && i < parameters_.size(); ++i) {
      parameters_[i] = given[i];
    }
  }

  std::optional<std::string> run(std::string_view text);

 private:
  // Fails on an empty stack and on a string at the top, leaving the stack as it was; there is no
  // conversion between the two kinds.
  std::optional<std::int32_t> pop_number() {
    if (stack_.empty() || !std::holds_alternative<std::int32_t>(stack_.back())) {
      return std::nullopt;
    }
    const std::int32_t value = std::get<std::int32_t>(stack_.back());
    stack_.pop_back();
    return value;
  }
  std::optional<std::string> pop_string() {
    if (stack_.empty() || !std::holds_alternative<std::string>(stack_.back())) {
      return std::nullopt;
    }
    std::string value = std::move(std::get<std::string>(stack_.back()));
    stack_.pop_back();
    return value;
  }
  void push(const CapabilityParameter& value) { stack_.push_back(value); }
  bool binary(char op);
  bool formatted(std::string_view field, char conversion);

  std::array<CapabilityParameter, 9> parameters_{};
  std::array<CapabilityParameter, 26> dynamic_{};
  std::array<CapabilityParameter, 26> static_{};
  std::vector<CapabilityParameter> stack_;
  std::string out_;
};

// Arithmetic wraps at 32 bits instead of overflowing; division by zero gives 0.
std::int32_t wrapped(std::int64_t value) {
  // Going through unsigned types keeps the low 32 bits: 2147483647 + 1 arrives as 2147483648 and
  // becomes -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

bool Expansion::binary(char op) {
  // The right operand was pushed last and so comes off first: "%{7}%{2}%-" leaves 5, not -5.
  const auto b = pop_number();
  const auto a = pop_number();
  if (!a || !b) return false;
  // In 64 bits no operation below can overflow, not even the smallest 32-bit number divided by -1.
  const std::int64_t x = *a;
  const std::int64_t y = *b;
  std::int64_t result = 0;
  switch (op) {
    case '+':
      result = x + y;
      break;
    case '-':
      result = x - y;
      break;
    case '*':
      result = x * y;
      break;
    case '/':
      result = y == 0 ? 0 : x / y;
      break;
    case 'm':
      result = y == 0 ? 0 : x % y;
      break;
    case '&':
      result = x & y;
      break;
    case '|':
      result = x | y;
      break;
    case '^':
      result = x ^ y;
      break;
    case '=':
      result = x == y;
      break;
    case '<':
      result = x < y;
      break;
    case '>':
      result = x > y;
      break;
    case 'A':
      // Logical, unlike the bitwise '&' above: 5 and 2 give 1 here but 0 there.
      result = x != 0 && y != 0;
      break;
    case 'O':
      result = x != 0 || y != 0;
      break;
    default:
      return false;
  }
  push(wrapped(result));
  return true;
}

// Widths and precisions beyond this are not found in real descriptions;
// refusing them keeps a malformed one from asking for huge padding.
constexpr int kWidestField = 1024;

// Reads the digits at `at` as a number no larger than kWidestField.
std::optional<int> field_number(std::string_view field, std::size_t& at) {
  int value = 0;
  while (at < field.size() && field[at] >= '0' && field[at] <= '9') {
    value = value * 10 + (field[at++] - '0');
    // Checked after every digit, so value stays small however many digits follow. No digits at all
    // give 0.
    if (value > kWidestField) return std::nullopt;
  }
  return value;
}

// A printf-style conversion: `field` holds the flags, width and precision.
bool Expansion::formatted(std::string_view field, char conversion) {
  std::size_t at = 0;
  while (at < field.size() && std::string_view("-+# ").find(field[at]) != std::string_view::npos) {
    ++at;
  }
  const std::optional<int> width = field_number(field, at);
  if (!width) return false;
  if (at < field.size() && field[at] == '.') {
    ++at;
    if (!field_number(field, at)) return false;
  }
  // Leftover characters, such as the '-' in "5-", are refused, so the format built below holds one
  // well-formed conversion matching its one argument.
  if (at != field.size()) return false;

  const std::string format = "%" + std::string(field) + conversion;
  std::vector<char> buffer;
  int length = 0;
  if (conversion == 's') {
    const auto text = pop_string();
    if (!text) return false;
    // A precision can only shorten a string, so the longer of text and width, plus the terminator,
    // is enough: 3 bytes in a width of 10 need 11.
    buffer.resize(std::max<std::size_t>(text->size(), static_cast<std::size_t>(*width)) + 1);
    length = std::snprintf(buffer.data(), buffer.size(), format.c_str(), text->c_str());
  } else {
    const auto value = pop_number();
    if (!value) return false;
    // Width and precision are each at most 1024, and the extra 64 bytes leave room for a sign, a
    // prefix and the terminator.
    buffer.resize(2 * kWidestField + 64);
    length = std::snprintf(buffer.data(), buffer.size(), format.c_str(), *value);
  }
  // snprintf returns the length it needed, so a value that reaches the buffer size means the text
  // was cut off.
  if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return false;
  out_.append(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

// Moves `at` past the end of a conditional branch: for the "then" part past
// the matching %e or %;, for the "else" part past the matching %; only.
bool skip_branch(std::string_view text, std::size_t& at, bool stop_at_else) {
  int depth = 0;
  while (at < text.size()) {
    if (text[at] != '%') {
      ++at;
      continue;
    }
    if (at + 1 >= text.size()) return false;
    const char code = text[at + 1];
    at += 2;
    // Steps over the quoted character and its closing quote, so that a quoted '%' is not taken for
    // the start of a code.
    if (code == '\'') {
      at += 2;
    } else if (code == '?') {
      ++depth;
    } else if (code == ';') {
      // Depth counts the conditionals opened during the skip, so an inner "%;" closes its own and
      // only one at depth 0 ends the branch.
      if (depth == 0) return true;
      --depth;
    } else if (code == 'e' && depth == 0 && stop_at_else) {
      return true;
    }
  }
  return false;
}

// Interprets the text from left to right: plain characters are copied, and each '%' code works on
// the stack, the parameters or the output. The output is moved out at the end, so an Expansion is
// good for one run.
std::optional<std::string> Expansion::run(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at++];
    if (c != '%') {
      out_ += c;
      continue;
    }
    if (at >= text.size()) return std::nullopt;
    const char code = text[at++];
    switch (code) {
      case '%':
        out_ += '%';
        break;
      case 'c': {
        const auto value = pop_number();
        if (!value) return std::nullopt;
        // Only the low byte is written: 321 gives 65, the letter A.
        out_ += static_cast<char>(*value);
        break;
      }
      case 'p': {
        if (at >= text.size() || text[at] < '1' || text[at] > '9') return std::nullopt;
        // Pushes a copy, so a later "%i" does not change values already on the stack.
        push(parameters_[static_cast<std::size_t>(text[at++] - '1')]);
        break;
      }
      case 'P':
      case 'g': {
        if (at >= text.size()) return std::nullopt;
        const char name = text[at++];
        CapabilityParameter* variable = nullptr;
        if (name >= 'a' && name <= 'z') variable = &dynamic_[static_cast<std::size_t>(name - 'a')];
        if (name >= 'A' && name <= 'Z') variable = &static_[static_cast<std::size_t>(name - 'A')];
        if (variable == nullptr) return std::nullopt;
        if (code == 'g') {
          push(*variable);
        } else {
          // Storing accepts a number or a string, but needs something on the stack.
          if (stack_.empty()) return std::nullopt;
          *variable = std::move(stack_.back());
          stack_.pop_back();
        }
        break;
      }
      case '\'': {
        if (at + 1 >= text.size() || text[at + 1] != '\'') return std::nullopt;
        push(static_cast<std::int32_t>(static_cast<unsigned char>(text[at])));
        at += 2;
        break;
      }
      case '{': {
        const std::size_t close = text.find('}', at);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view digits = text.substr(at, close - at);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (negative) digits.remove_prefix(1);
        // Ten digits fit easily in 64 bits, so the sum below cannot overflow; wrapping to 32 bits
        // then turns 4294967295 into -1.
        if (digits.empty() || digits.size() > 10) return std::nullopt;
        std::int64_t value = 0;
        for (char digit : digits) {
          if (digit < '0' || digit > '9') return std::nullopt;
          value = value * 10 + (digit - '0');
        }
        push(wrapped(negative ? -value : value));
        at = close + 1;
        break;
      }
      case 'l': {
        const auto value = pop_string();
        if (!value) return std::nullopt;
        push(wrapped(static_cast<std::int64_t>(value->size())));
        break;
      }
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '<':
      case '>':
      case 'A':
      case 'O':
        if (!binary(code)) return std::nullopt;
        break;
      case '!':
      case '~': {
        const auto value = pop_number();
        if (!value) return std::nullopt;
        push(code == '!' ? static_cast<std::int32_t>(*value == 0) : ~*value);
        break;
      }
      case 'i':
        // Terminals often count from 1 where callers count from 0: with parameters 4 and 9,
        // "%i%p1%d;%p2%d" gives "5;10". String parameters are left alone.
        for (std::size_t i = 0; i < 2; ++i) {
          if (auto* number = std::get_if<std::int32_t>(&parameters_[i])) {
            *number = wrapped(static_cast<std::int64_t>(*number) + 1);
          }
        }
        break;
      // Neither needs an action when reached in normal flow, since the branching is done by "%t"
      // and "%e".
      case '?':
      case ';':
        break;
      case 't': {
        const auto condition = pop_number();
        if (!condition) return std::nullopt;
        // On zero, continues just after the matching "%e", or after "%;" if there is none. Another
        // condition may follow that "%e", which is how else-if chains work.
        if (*condition == 0 && !skip_branch(text, at, true)) return std::nullopt;
        break;
      }
      case 'e':
        // Reached only by running through a taken "then" part, so everything up to the matching
        // "%;" is passed over.
        if (!skip_branch(text, at, false)) return std::nullopt;
        break;
      default: {
        // %[[:]flags][width[.precision]][doxXs]
        std::size_t field_start = at - 1;
        // The colon lets a field start with '-' or '+', which would otherwise be operators:
        // "%:-5d" formats with "%-5d". Without it the field starts at the code character itself,
        // so "%d" has an empty field.
        if (code == ':') field_start = at;
        std::size_t end = field_start;
        while (end < text.size() &&
               std::string_view("-+# .0123456789").find(text[end]) != std::string_view::npos) {
          ++end;
        }
        if (end >= text.size() ||
            std::string_view("doxXs").find(text[end]) == std::string_view::npos) {
          return std::nullopt;
        }
        if (!formatted(text.substr(field_start, end - field_start), text[end])) return std::nullopt;
        at = end + 1;
        break;
      }
    }
  }
  return std::move(out_);
}

}  // namespace

std::optional<std::string> expand_capability(std::string_view capability,
                                             std::span<const CapabilityParameter> parameters) {
  // A fresh Expansion for each call means that no variable or stack value carries over to the
  // next.
  return Expansion(parameters).run(capability);
}

}  // namespace runner
