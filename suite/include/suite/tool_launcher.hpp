// Runs a tool to completion with its three standard streams on pipes: the
// input bytes are fed and closed, both outputs are collected whole.
#pragma once

#include <source_location>
#include <string_view>

#include "platform/error.hpp"
#include "suite/tool_command.hpp"
#include "suite/tool_outcome.hpp"

namespace suite {

// The outcome, or the error that stopped the launch or the wait. A helper
// thread that cannot be started or that ends abruptly fails the check.
platform::Result<ToolOutcome> run_tool(const ToolCommand& command);

// run_tool for a check: a failed launch or wait fails the check with
// "spawn <tool_name>: <error's debug form>".
ToolOutcome run_tool_or_fail(const ToolCommand& command, std::string_view tool_name,
                             std::source_location where = std::source_location::current());

}  // namespace suite
