#include "suite/home_fixture.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <source_location>
#include <utility>
#include <vector>

#include "build_time_tool_path.hpp"
#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "platform/text.hpp"
#include "runner/check.hpp"
#include "runner/tool_limits.hpp"

namespace suite {

namespace {

constexpr std::string_view kLocationPrefix = "INTAKE_TOOL_";
constexpr std::string_view kLiveAgentIds = "{\"ids\":[],\"last_used\":\"\"}";

#ifdef _WIN32
constexpr std::string_view kExecutableSuffix = ".exe";
#else
constexpr std::string_view kExecutableSuffix = "";
#endif

// A variable's value, present but not valid text included (converted lossily).
std::optional<std::string> env_value_any(std::string_view name) {
  // Only an absent variable gives nothing, which lets locate_tool look beside the suite.
  if (!platform::env_present(name)) return std::nullopt;
  if (std::optional<std::string> text = platform::env_text(name)) return text;
  for (const platform::EnvVar& var : platform::environment()) {
    if (var.name == name) return var.value;
  }
  // Still counts as set, so a variable that is present never falls back to the file beside the
  // suite.
  return std::string();
}

// The tool's place beside the suite, when something stands there.
std::optional<std::string> candidate_beside_suite(std::string_view tool_name) {
  platform::Result<std::string> suite_path = platform::executable_path();
  if (!suite_path.has_value()) return std::nullopt;
  std::string directory = platform::parent_path(suite_path.value());
  // A suite built into a deps folder has the tool one level up: /t/debug/deps/suite looks for
  // /t/debug/vesk.
  if (platform::last_component(directory) == "deps") directory = platform::parent_path(directory);
  std::string candidate =
      platform::join_path(directory, std::string(tool_name) + std::string(kExecutableSuffix));
  // Anything that exists passes here, a folder included; locate_tool then rejects what is not a
  // regular file.
  if (!platform::file_type(candidate).has_value()) return std::nullopt;
  return candidate;
}

std::string lookup_message(std::string_view tool_name) {
  std::string variable = location_variable(tool_name);
  std::vector<std::string> names;
  for (const platform::EnvVar& var : platform::environment()) {
    // The tool limits share the prefix; they name no tool.
    const bool tool_limit = platform::env_names_equal(var.name, runner::kToolTimeoutVariable) ||
                            platform::env_names_equal(var.name, runner::kToolOutputMibVariable);
    if (var.name_is_text && var.name.starts_with(kLocationPrefix) && !tool_limit) {
      names.push_back(var.name.substr(kLocationPrefix.size()));
    }
  }
  std::string message = "`" + variable + "` is unset\n";
  if (names.empty()) {
    return message +
           "help: if this is running within a unit test, move it to an integration test to gain "
           "access to `" +
           variable + "`";
  }
  message += "help: available binary names are ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += "\"" + names[i] + "\"";
  }
  return message;
}

}  // namespace

std::string_view build_time_tool_path() { return kBuildTimeToolPath; }

std::string settings_text(std::string_view tool_path) {
  std::string settings_path(tool_path);
  // A backslash would start an escape in the JSON string, so C:\t\vesk.exe is written as
  // C:/t/vesk.exe.
  std::replace(settings_path.begin(), settings_path.end(), '\\', '/');
  return "{\"env\":{\"VESK\":\"" + settings_path + "\",\"LIVE\":\"" + settings_path +
         " live\"},\"hooks\":{}}";
}

std::string location_variable(std::string_view tool_name) {
  return std::string(kLocationPrefix) + std::string(tool_name);
}

std::string runner_prefix_variable() {
  std::string name = "INTAKE_";
  for (char c : std::string_view(INTAKE_TARGET_TRIPLE)) {
    // The target x86_64-unknown-linux-gnu gives INTAKE_X86_64_UNKNOWN_LINUX_GNU_LAUNCHER. The cast
    // is needed because toupper is undefined for negative char values.
    name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name + "_LAUNCHER";
}

std::string ToolLookupError::debug() const {
  return "ToolLookupError { cause: Some(NotFoundError { path: " +
         platform::debug_quote(cause.path) + " }) }";
}

platform::Result<ToolCommand, ToolLookupError> locate_tool(std::string_view tool_name) {
  std::optional<std::string> candidate = env_value_any(location_variable(tool_name));
  if (!candidate) candidate = candidate_beside_suite(tool_name);
  // The code below dereferences the candidate, so it relies on this call not returning.
  if (!candidate) runner::fail(lookup_message(tool_name));

  platform::Result<platform::FileType> type = platform::file_type(*candidate);
  if (!type.has_value() || type.value() != platform::FileType::Regular) {
    return std::unexpected(ToolLookupError{NotFoundError{*candidate}});
  }
  // The check above read a relative candidate from the current folder, where
  // the launch would search PATH for a bare name: the absolute form starts
  // the file that was checked, and stays valid for a replay from elsewhere.
  const std::string tool = runner::expect_ok(platform::absolute_path(*candidate));
  std::optional<std::string> prefix = platform::env_text(runner_prefix_variable());
  if (!prefix) return ToolCommand(tool);
  std::vector<std::string> words = platform::split_at(*prefix, ' ');
  // A prefix of "emu -L /lib" starts emu with the arguments -L, /lib and the tool's path.
  ToolCommand command(words.front());
  command.add_args(std::span<const std::string>(words).subspan(1));
  // The tool comes after the launcher's own arguments, so that arguments a caller adds later
  // follow it.
  command.add_arg(tool);
  return command;
}

namespace {

// A step of the home's setup that fails (a full disk, say) names the file or
// folder it was making, so that the user is pointed at the home.
void expect_made(const std::string& path, platform::Result<void> made,
                 std::source_location where = std::source_location::current()) {
  if (!made) made = std::unexpected(platform::Error::with_path(path, std::move(made).error()));
  runner::expect_ok(std::move(made), where);
}

}  // namespace

ToolCommand setup_home(const std::string& home) {
  std::string claude = platform::join_path(home, ".claude");
  expect_made(claude, platform::create_directories(claude));
  std::string settings = settings_text(build_time_tool_path());
  const std::string settings_file = platform::join_path(claude, "settings.json");
  expect_made(settings_file, platform::write_file(settings_file, settings));
  const std::string agents_file = platform::join_path(claude, "LIVE_AGENT_IDS.json");
  expect_made(agents_file, platform::write_file(agents_file, kLiveAgentIds));
  std::string data = platform::join_path(home, "qrn");
  expect_made(data, platform::create_directories(data));
  ToolCommand command = runner::expect_ok(locate_tool("vesk"));
  command.set_env("HOME", home).set_env("USERPROFILE", home).set_env("QRN_HOME", data);
  return command;
}

}  // namespace suite
