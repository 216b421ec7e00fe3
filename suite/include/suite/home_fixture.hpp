// The home fixture: lays out a check's home directory the way the alarm tool
// expects to find it beside the host coding agent, and builds the tool
// command that points the tool at that home.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "suite/tool_command.hpp"

namespace suite {

// The path of the tool's executable fixed when the suite was built.
std::string_view build_time_tool_path();

// The settings file's text for a tool path: its backslashes become "/",
// inserted verbatim (no JSON escaping) as VESK and, followed by " live", as
// LIVE.
std::string settings_text(std::string_view tool_path);

// The environment variable that names a tool's executable ("INTAKE_TOOL_vesk").
std::string location_variable(std::string_view tool_name);

// The variable whose words run before the tool (a runner such as an emulator
// for a cross-built suite): INTAKE_ + the target triple in upper case with
// hyphens as underscores + _LAUNCHER.
std::string runner_prefix_variable();

struct NotFoundError {
  std::string path;
};

// The tool's executable is missing or is not a regular file.
struct ToolLookupError {
  NotFoundError cause;
  std::string debug() const;
};

// Finds the tool: the location variable when set (to any value), else beside
// the suite's own executable (or beside its parent when the suite sits in a
// directory named exactly `deps`). Ends the calling check when neither gives
// a candidate. A relative candidate (a bare name too) is taken from the
// current folder, and the command names it by its absolute path.
platform::Result<ToolCommand, ToolLookupError> locate_tool(std::string_view tool_name);

// Writes .claude/settings.json and .claude/LIVE_AGENT_IDS.json, creates qrn,
// locates vesk and returns its command with HOME, USERPROFILE and QRN_HOME
// set to the home. Any failure ends the calling check.
ToolCommand setup_home(const std::string& home);

}  // namespace suite
