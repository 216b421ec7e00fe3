// Sets and clears variables of this test process's own environment: the
// runner reads them from its own process, and a child started meanwhile
// inherits them. The environment is process-wide, so a binary that uses this
// runs its cases one at a time on one thread.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

#include "runner/src/bazel_protocol.hpp"
#include "runner/src/settings.hpp"

namespace intake_test {

// Sets the variable, or removes it when `value` is none.
inline void set_variable(std::string_view name, std::optional<std::string> value) {
  const std::string n(name);
#ifdef _WIN32
  SetEnvironmentVariableA(n.c_str(), value ? value->c_str() : nullptr);
#else
  if (value) {
    setenv(n.c_str(), value->c_str(), 1);
  } else {
    unsetenv(n.c_str());
  }
#endif
}

// Clears every runner variable, then sets the given ones; clears them all
// again when it ends.
class EnvironmentScope {
 public:
  explicit EnvironmentScope(
      std::initializer_list<std::pair<std::string_view, std::string>> values = {}) {
    clear_all();
    for (const auto& [name, value] : values) set_variable(name, value);
  }
  ~EnvironmentScope() { clear_all(); }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  static void clear_all() {
    for (std::string_view name :
         {runner::kBootstrapMarkerVariable, runner::kNoCaptureVariable, runner::kShuffleVariable,
          runner::kShuffleSeedVariable, runner::kUnitTimeVariable, runner::kIntegrationTimeVariable,
          runner::kDocExampleTimeVariable, runner::kWorkerCountVariable,
          runner::kTotalShardsVariable, runner::kShardIndexVariable,
          runner::kShardStatusFileVariable, runner::kXmlOutputFileVariable,
          runner::kTestFilterVariable, runner::kPrematureExitFileVariable,
          runner::kToolTimeoutVariable, runner::kToolOutputMibVariable,
          runner::kTestTimeoutVariable}) {
      set_variable(name, std::nullopt);
    }
  }
};

}  // namespace intake_test
