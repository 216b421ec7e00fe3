// Runs a tool to completion with its three standard streams on pipes: the
// input bytes are fed and closed, both outputs are collected whole, within
// the check's tool limits (runner/tool_limits.hpp).
#pragma once

#include <source_location>
#include <string_view>

#include "platform/error.hpp"
#include "runner/tool_limits.hpp"
#include "suite/tool_command.hpp"
#include "suite/tool_outcome.hpp"

namespace suite {

// The outcome, or the error that stopped the launch or the wait. A helper
// thread that cannot be started or that ends abruptly fails the check. A run
// that does not end within the time limit, or whose standard output or
// standard error passes the output limit, has its tool's tree ended; its
// outcome says so and holds what the tool wrote until then.
platform::Result<ToolOutcome> run_tool(const ToolCommand& command,
                                       const runner::ToolLimits& limits);
// With the limits of the check running on this thread.
platform::Result<ToolOutcome> run_tool(const ToolCommand& command);

// run_tool for a check: a failed launch or wait fails the check with
// "spawn <tool_name>: <error's debug form>"; a run ended at the time limit
// with "<tool_name> did not finish within <seconds> s; stdout=<text>
// stderr=<text>", one ended at the output limit with "<tool_name> wrote more
// than <n> MiB to stdout" (or stderr).
ToolOutcome run_tool_or_fail(const ToolCommand& command, std::string_view tool_name,
                             std::source_location where = std::source_location::current());

}  // namespace suite
