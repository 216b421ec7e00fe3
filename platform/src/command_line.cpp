/*
 * Builds the UTF-16 command line and environment block for a Windows child, and splits a system
 * environment block into names and values. Arguments are quoted one by one, joined in UTF-8 and
 * converted as a whole, while variables are converted first and then merged, sorted and joined. A
 * NUL inside any text is refused, because the reader of the result would take it for an end
 * marker.
 */
#include "platform/command_line.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "command_line_rules.hpp"
#include "platform/utf8.hpp"

namespace platform {
namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Texts on a command are UTF-8; one that is not cannot be written as UTF-16.
Result<std::u16string> to_wide(std::string_view text) {
  auto wide = utf8_to_utf16(text);
  if (!wide) {
    return std::unexpected(Error::with_message(ErrorKind::InvalidInput, "text is not valid UTF-8"));
  }
  return std::move(*wide);
}

}  // namespace

Error nul_in_child_data() {
  return Error::with_message(ErrorKind::InvalidInput, "nul byte found in provided data");
}

// Walks the argument once, counting the current run of backslashes, since a run matters only when
// a quote follows it. For a\"b the count is 1 at the quote, so two more backslashes are added and
// the result is a\\\"b.
std::string encode_argument(std::string_view arg) {
  // An empty argument needs quotes too, or it would vanish between the separating spaces.
  const bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quoted) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes before a quote are doubled, and the quote escaped.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quoted) {
    // Trailing backslashes would escape the closing quote: double them.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

Result<std::u16string> encode_command_line(std::string_view program,
                                           std::span<const std::string> args) {
  if (has_nul(program)) return std::unexpected(nul_in_child_data());
  // Backslashes here need no doubling, as the parser ends the program name at the closing quote.
  std::string line = "\"" + std::string(program) + "\"";
  for (const std::string& arg : args) {
    if (has_nul(arg)) return std::unexpected(nul_in_child_data());
    line += ' ';
    line += encode_argument(arg);
  }
  auto wide = to_wide(line);
  // The returned string's size counts this terminator.
  if (wide.has_value()) wide.value().push_back(u'\0');
  return wide;
}

std::vector<WideEnvVar> parse_environment_block(const char16_t* block) {
  std::vector<WideEnvVar> vars;
  // Each step jumps over one entry and its NUL; the empty entry at the end stops the loop, and a
  // null block gives no variables.
  for (const char16_t* p = block; p && *p;) {
    std::u16string_view entry(p);
    p += entry.size() + 1;
    if (entry.front() == u'=') continue;
    std::size_t eq = entry.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    // The first '=' divides the entry, so A=b=c gives the name A and the value b=c.
    vars.push_back({std::u16string(entry.substr(0, eq)), std::u16string(entry.substr(eq + 1))});
  }
  return vars;
}

Result<std::u16string> encode_environment_block(std::vector<WideEnvVar> inherited,
                                                std::span<const EnvOverride> overrides,
                                                NameOrder order) {
  for (const EnvOverride& override : overrides) {
    if (has_nul(override.name) || has_nul(override.value)) {
      return std::unexpected(nul_in_child_data());
    }
    INTAKE_ASSIGN_OR_RETURN(std::u16string name, to_wide(override.name));
    INTAKE_ASSIGN_OR_RETURN(std::u16string value, to_wide(override.value));
    bool replaced = false;
    // The loop goes on after a match because several inherited names may compare equal. That is
    // also why the value is copied here and moved only when a variable is added.
    for (WideEnvVar& var : inherited) {
      if (order(var.name, name) == 0) {
        var.value = value;
        replaced = true;
      }
    }
    if (!replaced) inherited.push_back({std::move(name), std::move(value)});
  }
  // Sorted by the given order; names equal in it keep their places. Not
  // std::stable_sort: clang warns inside this libstdc++'s version of it.
  std::vector<std::size_t> positions(inherited.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  std::sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    int by_name = order(inherited[a].name, inherited[b].name);
    return by_name != 0 ? by_name < 0 : a < b;
  });
  std::u16string block;
  for (std::size_t index : positions) {
    const WideEnvVar& var = inherited[index];
    // Overrides were checked before conversion; this catches a NUL in an inherited variable.
    if (var.name.find(u'\0') != std::u16string::npos ||
        var.value.find(u'\0') != std::u16string::npos) {
      return std::unexpected(nul_in_child_data());
    }
    block += var.name;
    block += u'=';
    block += var.value;
    block += u'\0';
  }
  // An empty block still needs its two terminating NULs.
  if (block.empty()) block += u'\0';
  block += u'\0';
  return block;
}

}  // namespace platform
