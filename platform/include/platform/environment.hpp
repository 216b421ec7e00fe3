// The process environment, read-only. The suite never changes its own
// environment: overrides go on a child's command only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct EnvVar {
  std::string name;   // UTF-8 (lossily converted when not valid text)
  std::string value;  // UTF-8 (lossily converted when not valid text)
  bool name_is_text = true;
  bool value_is_text = true;
};

// Every variable, in the order the system lists the environment.
std::vector<EnvVar> environment();

// Whether two names denote the same variable, as the system matches names
// (case-blind on Windows, exact on POSIX).
bool env_names_equal(std::string_view a, std::string_view b);

// Present with any value (an empty or non-text value included). Names match
// as the system matches them (case-blind on Windows).
bool env_present(std::string_view name);

// The value when present and valid text; nullopt otherwise.
std::optional<std::string> env_text(std::string_view name);

// A present variable's value, text or not.
struct EnvValue {
  // On POSIX the bytes as they are, so that a path that is not text still
  // names its file; on Windows UTF-8, lossily converted when not valid text.
  std::string value;
  bool is_text = true;
};

// The value when present, with any value (empty and non-text ones included).
std::optional<EnvValue> env_value(std::string_view name);

}  // namespace platform
