// What a failed check's tool saw and left, kept for the user: when the
// variable INTAKE_KEEP_FAILED names a folder, each failed check leaves
// <folder>/<check name>/ with a copy of its home, the record of its tool runs
// (run.json, run-<n>.stdin) and a script that replays them. The folder is
// written under a name of its own beside its place and moved there whole; it
// replaces only a folder an earlier run left (one holding a run.json), and
// never one that holds the folder the homes are made in. Under a Bazel test
// (TEST_UNDECLARED_OUTPUTS_DIR set) without INTAKE_KEEP_FAILED, they go where
// Bazel keeps the test's outputs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "runner/check_end.hpp"
#include "suite/tool_command.hpp"
#include "suite/tool_outcome.hpp"

namespace suite {

inline constexpr std::string_view kKeepFailedVariable = "INTAKE_KEEP_FAILED";

// Starts the record of the check running on this thread, with `home` as its
// home, when failed checks are kept. The record then owns the home's
// removal: it copies the home if the check fails, and removes it once the
// outcome is settled. False (the caller removes the home as usual) when the
// setting is off, no check runs on this thread, or its record has a home.
bool keep_home_until_settled(const std::string& home);

// Removes a check's home; a line for the user that fails the run, naming the
// home, when it would not go (a mount inside it, a file held open, ...).
runner::CheckEndNotice remove_home(const std::string& home);

// Adds a tool run to the record of the check running on this thread, if
// there is one.
void record_tool_run(const ToolCommand& command, const platform::Result<ToolOutcome>& result,
                     std::chrono::nanoseconds wall_time);

}  // namespace suite
