/*
 * Reads the Windows process environment and hands it out as UTF-8. Each call takes a new snapshot
 * of the system's block, so nothing is cached between calls. Listing converts lossily and flags
 * names or values that are not text, while lookup by name compares in UTF-16 and converts only the
 * value it returns.
 */
#include <windows.h>

#include "platform/environment.hpp"
#include "platform/ordinal_compare.hpp"
#include "platform/utf8.hpp"

namespace platform {
namespace {

struct RawVar {
  std::u16string name;
  std::u16string value;
};

// The process environment as the system lists it. Entries that begin with
// '=' are the per-drive current directories, not variables.
std::vector<RawVar> raw_environment() {
  std::vector<RawVar> vars;
  wchar_t* block = GetEnvironmentStringsW();
  // A failed query looks the same to callers as an empty environment.
  if (!block) return vars;
  // Entries are null-terminated and an empty one ends the block: "A=1" advances p by 4.
  for (const wchar_t* p = block; *p; p += std::char_traits<wchar_t>::length(p) + 1) {
    std::u16string_view entry(reinterpret_cast<const char16_t*>(p));
    if (entry.front() == u'=') continue;
    std::size_t eq = entry.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    // Splits at the first '=', so "A=b=c" gives value "b=c"; the copies outlive the block freed
    // below.
    vars.push_back({std::u16string(entry.substr(0, eq)), std::u16string(entry.substr(eq + 1))});
  }
  FreeEnvironmentStringsW(block);
  return vars;
}

std::optional<RawVar> raw_lookup(std::string_view name) {
  auto wanted = utf8_to_utf16(name);
  // A name that is not valid UTF-8 counts as absent.
  if (!wanted) return std::nullopt;
  for (RawVar& var : raw_environment()) {
    if (compare_ordinal_case_blind(var.name, *wanted) == 0) return std::move(var);
  }
  return std::nullopt;
}

}  // namespace

std::vector<EnvVar> environment() {
  std::vector<EnvVar> vars;
  for (const RawVar& raw : raw_environment()) {
    EnvVar var;
    auto name = utf16_to_utf8(raw.name);
    auto value = utf16_to_utf8(raw.value);
    var.name_is_text = name.has_value();
    var.value_is_text = value.has_value();
    var.name = name ? std::move(*name) : utf16_to_utf8_lossy(raw.name);
    var.value = value ? std::move(*value) : utf16_to_utf8_lossy(raw.value);
    vars.push_back(std::move(var));
  }
  return vars;
}

bool env_present(std::string_view name) { return raw_lookup(name).has_value(); }

std::optional<std::string> env_text(std::string_view name) {
  auto var = raw_lookup(name);
  if (!var) return std::nullopt;
  return utf16_to_utf8(var->value);
}

}  // namespace platform
