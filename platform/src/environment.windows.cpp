/*
 * Looks up and lists environment variables from windows::process_environment(), converting between
 * its UTF-16 and the callers' UTF-8. Names are matched by the case-blind ordinal rule. A value
 * without an exact UTF-8 form makes env_text return nothing, while env_value and environment()
 * give a lossy text and a false flag.
 */
#include "platform/environment.hpp"

#include "ordinal_compare.hpp"
#include "platform/utf8.hpp"
#include "windows/environment_block.hpp"

namespace platform {
namespace {

std::optional<WideEnvVar> raw_lookup(std::string_view name) {
  auto wanted = utf8_to_utf16(name);
  // A name that is not valid UTF-8 has no UTF-16 form to compare, so it counts as not found.
  if (!wanted) return std::nullopt;
  for (WideEnvVar& var : windows::process_environment()) {
    if (compare_ordinal_case_blind(var.name, *wanted) == 0) return std::move(var);
  }
  return std::nullopt;
}

}  // namespace

std::vector<EnvVar> environment() {
  std::vector<EnvVar> vars;
  for (const WideEnvVar& raw : windows::process_environment()) {
    EnvVar var;
    auto name = utf16_to_utf8(raw.name);
    auto value = utf16_to_utf8(raw.value);
    // The flags record whether the exact conversion worked, before the lossy fallback hides the
    // difference.
    var.name_is_text = name.has_value();
    var.value_is_text = value.has_value();
    var.name = name ? std::move(*name) : utf16_to_utf8_lossy(raw.name);
    var.value = value ? std::move(*value) : utf16_to_utf8_lossy(raw.value);
    vars.push_back(std::move(var));
  }
  return vars;
}

bool env_names_equal(std::string_view a, std::string_view b) {
  auto wide_a = utf8_to_utf16(a);
  auto wide_b = utf8_to_utf16(b);
  // Without a UTF-16 form for both names, only identical bytes count as equal.
  if (!wide_a || !wide_b) return a == b;
  return compare_ordinal_case_blind(*wide_a, *wide_b) == 0;
}

bool env_present(std::string_view name) { return raw_lookup(name).has_value(); }

std::optional<std::string> env_text(std::string_view name) {
  auto var = raw_lookup(name);
  if (!var) return std::nullopt;
  return utf16_to_utf8(var->value);
}

std::optional<EnvValue> env_value(std::string_view name) {
  auto var = raw_lookup(name);
  if (!var) return std::nullopt;
  if (auto text = utf16_to_utf8(var->value)) return EnvValue{std::move(*text), true};
  return EnvValue{utf16_to_utf8_lossy(var->value), false};
}

}  // namespace platform
