// What to run for one tool run: program, arguments, environment overrides
// and standard-input bytes. Holds only texts; running it is run_tool's job.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"

namespace suite {

class ToolCommand {
 public:
  explicit ToolCommand(std::string program) : program_(std::move(program)) {}

  // Each text becomes exactly one argument, whatever it contains.
  ToolCommand& add_args(std::span<const std::string> args);
  ToolCommand& add_args(std::initializer_list<std::string_view> args);
  ToolCommand& add_arg(std::string_view arg);
  // Stores a copy, replacing any bytes given before.
  ToolCommand& set_stdin(std::string_view bytes);
  // Sets a variable on top of the suite's environment. A name the system
  // takes for one already set (letter case aside, on Windows) replaces its
  // value; the name stays as first written.
  ToolCommand& set_env(std::string_view name, std::string_view value);

  const std::string& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::vector<platform::EnvOverride>& env() const { return env_; }
  const std::optional<std::string>& stdin_bytes() const { return stdin_bytes_; }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::vector<platform::EnvOverride> env_;
  std::optional<std::string> stdin_bytes_;
};

}  // namespace suite
