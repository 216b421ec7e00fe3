/*
 * Looks up and lists environment variables straight from environ, keeping no copy between calls.
 * Values that are not UTF-8 are treated differently by each reader: env_text reports them as
 * absent, env_value returns their raw bytes with a false flag, and environment() returns decoded
 * text with flags for name and value.
 */
#include "platform/environment.hpp"

#include <unistd.h>

#include <cstring>

#include "platform/utf8.hpp"

extern char** environ;

namespace platform {
namespace {

// One "name=value" entry; the name ends at the first '=' after its first
// character. Entries without '=' carry no variable and are skipped.
std::optional<std::pair<std::string_view, std::string_view>> split_entry(const char* entry) {
  std::string_view text(entry);
  // Starting at 1 lets a name begin with '=': "=A=b" gives the name "=A" and the value "b".
  std::size_t eq = text.find('=', 1);
  if (text.empty() || eq == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, eq), text.substr(eq + 1)};
}

// The first matching entry wins. The view points into the environment's own storage, so callers
// copy it before returning a value.
std::optional<std::string_view> raw_value(std::string_view name) {
  for (char** entry = environ; entry && *entry; ++entry) {
    auto parts = split_entry(*entry);
    if (parts && parts->first == name) return parts->second;
  }
  return std::nullopt;
}

}  // namespace

std::vector<EnvVar> environment() {
  std::vector<EnvVar> vars;
  for (char** entry = environ; entry && *entry; ++entry) {
    auto parts = split_entry(*entry);
    if (!parts) continue;
    EnvVar var;
    var.name_is_text = is_valid_utf8(parts->first);
    var.value_is_text = is_valid_utf8(parts->second);
    var.name = decode_lossy(std::string(parts->first));
    var.value = decode_lossy(std::string(parts->second));
    vars.push_back(std::move(var));
  }
  return vars;
}

bool env_names_equal(std::string_view a, std::string_view b) { return a == b; }

bool env_present(std::string_view name) { return raw_value(name).has_value(); }

std::optional<std::string> env_text(std::string_view name) {
  auto value = raw_value(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return std::string(*value);
}

std::optional<EnvValue> env_value(std::string_view name) {
  auto value = raw_value(name);
  if (!value) return std::nullopt;
  return EnvValue{std::string(*value), is_valid_utf8(*value)};
}

}  // namespace platform
