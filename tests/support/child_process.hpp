// Runs a program to its end with its standard streams on pipes, for tests
// that look at a whole process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/process.hpp"

namespace intake_test {

struct ChildResult {
  std::uint32_t exit_status = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Variables set for the child on top of this process's environment.
using EnvList = std::vector<platform::EnvOverride>;

inline std::string read_all(platform::PipeEnd& end) {
  std::string bytes;
  char buffer[4096];
  while (true) {
    auto count = end.read(buffer);
    if (!count.has_value() || count.value() == 0) return bytes;
    bytes.append(buffer, count.value());
  }
}

// The child's standard input is closed at once. A launch that fails is a
// test failure; its result then carries the error on stderr_bytes.
inline ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                             const EnvList& env) {
  auto launched = platform::launch({program, args, env});
  if (!launched.has_value()) {
    ADD_FAILURE() << "cannot run " << program << ": " << launched.error().debug();
    return {9999, "", "launch failed: " + launched.error().debug()};
  }
  platform::LaunchedChild child = std::move(launched).value();
  (void)child.stdin_end.close();
  ChildResult result;
  std::thread err_reader([&] { result.stderr_bytes = read_all(child.stderr_end); });
  result.stdout_bytes = read_all(child.stdout_end);
  err_reader.join();
  auto status = child.process.wait();
  if (!status.has_value()) ADD_FAILURE() << "cannot wait for " << program;
  result.exit_status = status.has_value() ? status.value() : 9998;
  return result;
}

}  // namespace intake_test
