// Running the suite's own executables as children, for tests that need an
// environment of their own (the lookup variables are never set on the test
// process itself).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "runner/tool_limits.hpp"
#include "suite/home_dir.hpp"
#include "suite/home_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/program.hpp"

namespace intake_test {

// The reason to skip, when this test's own environment already steers the
// tool lookup (a child would inherit it and the expected texts would differ).
inline std::string lookup_steered_by_environment() {
  for (const platform::EnvVar& var : platform::environment()) {
    // The tool limits share the prefix; they name no tool.
    const bool tool_limit =
        var.name == "INTAKE_TOOL_TIMEOUT" || var.name == "INTAKE_TOOL_OUTPUT_MIB";
    if ((var.name.starts_with("INTAKE_TOOL_") && !tool_limit) ||
        var.name == suite::runner_prefix_variable()) {
      return var.name + " is set in the test's environment";
    }
  }
  return {};
}

// A test with a scratch directory of its own, removed with it; skipped when
// the test's environment steers the tool lookup. A derived SetUp calls this
// one first and returns when IsSkipped().
template <class Base = ::testing::Test>
class ScratchTest : public Base {
 protected:
  void SetUp() override {
    std::string reason = lookup_steered_by_environment();
    if (!reason.empty()) GTEST_SKIP() << reason;
    scratch_.emplace(runner::expect_ok(suite::HomeDir::create()));
  }
  std::string scratch(std::string_view name) const {
    return platform::join_path(scratch_->path(), name);
  }
  std::optional<suite::HomeDir> scratch_;
};

}  // namespace intake_test
