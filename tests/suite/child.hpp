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
#include "suite/home_dir.hpp"
#include "suite/home_fixture.hpp"
#include "suite/tool_command.hpp"
#include "suite/tool_launcher.hpp"

namespace suite_test {

#ifdef _WIN32
inline constexpr std::string_view kExe = ".exe";
#else
inline constexpr std::string_view kExe = "";
#endif

// The build puts every executable in one directory, beside this test.
inline std::string built_program(std::string_view name) {
  platform::Result<std::string> self = platform::executable_path();
  EXPECT_TRUE(self.has_value());
  return platform::join_path(platform::parent_path(self.has_value() ? self.value() : ""),
                             std::string(name) + std::string(kExe));
}

using EnvList = std::vector<std::pair<std::string, std::string>>;

inline suite::ToolOutcome run_child(const std::string& program,
                                    const std::vector<std::string>& args, const EnvList& env) {
  suite::ToolCommand command(program);
  command.add_args(std::span<const std::string>(args));
  for (const auto& [name, value] : env) command.set_env(name, value);
  platform::Result<suite::ToolOutcome> outcome = suite::run_tool(command);
  if (!outcome.has_value()) {
    ADD_FAILURE() << "cannot run " << program << ": " << outcome.error().debug();
    return {};
  }
  return std::move(outcome).value();
}

// The reason to skip, when this test's own environment already steers the
// tool lookup (a child would inherit it and the expected texts would differ).
inline std::string lookup_steered_by_environment() {
  for (const platform::EnvVar& var : platform::environment()) {
    if (var.name.starts_with("INTAKE_TOOL_") || var.name == suite::runner_prefix_variable()) {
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

}  // namespace suite_test
