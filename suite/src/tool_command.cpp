/*
 * Builds a tool invocation step by step: arguments are appended in call order, the input bytes are
 * copied in, and each setter returns the same object so that calls chain.
 */
#include "suite/tool_command.hpp"

#include "platform/environment.hpp"

namespace suite {

ToolCommand& ToolCommand::add_args(std::span<const std::string> args) {
  args_.insert(args_.end(), args.begin(), args.end());
  return *this;
}

ToolCommand& ToolCommand::add_args(std::initializer_list<std::string_view> args) {
  for (std::string_view arg : args) args_.emplace_back(arg);
  return *this;
}

ToolCommand& ToolCommand::add_arg(std::string_view arg) {
  args_.emplace_back(arg);
  return *this;
}

ToolCommand& ToolCommand::set_stdin(std::string_view bytes) {
  stdin_bytes_ = std::string(bytes);
  return *this;
}

ToolCommand& ToolCommand::set_env(std::string_view name, std::string_view value) {
  for (platform::EnvOverride& var : env_) {
    // The platform decides when two names are equal; setting a name again replaces its value
    // instead of adding a second entry.
    if (platform::env_names_equal(var.name, name)) {
      var.value = std::string(value);
      return *this;
    }
  }
  env_.push_back({std::string(name), std::string(value)});
  return *this;
}

}  // namespace suite
