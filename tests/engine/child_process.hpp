// Runs a program to its end with its standard streams on pipes, for tests
// that look at a whole process.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/process.hpp"

// Starts the child, closes its standard input at once, collects both output streams and then waits
// for the exit code. A failed launch gives 9999 and a failed wait 9998 in place of a real code.
struct ChildResult {
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;
};

inline std::string read_all(platform::PipeEnd& end) {
  std::string bytes;
  char buffer[4096];
  while (true) {
    auto count = end.read(buffer);
    // A read error counts as the end of the stream: the bytes gathered so far are returned.
    if (!count.has_value() || count.value() == 0) return bytes;
    bytes.append(buffer, count.value());
  }
}

inline ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<platform::EnvOverride>& env) {
  auto launched = platform::launch({program, args, env});
  if (!launched.has_value()) return {9999, "", "launch failed: " + launched.error().debug()};
  platform::LaunchedChild child = std::move(launched).value();
  (void)child.stdin_end.close();
  ChildResult result;
  // Both pipes are drained at the same time. Read one after the other, a child that filled the
  // waiting pipe would block, and the first stream would never end.
  std::thread err_reader([&] { result.err = read_all(child.stderr_end); });
  result.out = read_all(child.stdout_end);
  err_reader.join();
  auto status = child.process.wait();
  result.exit_code = status.has_value() ? status.value() : 9998;
  return result;
}
