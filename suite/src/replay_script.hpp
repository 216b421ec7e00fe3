// Scripts that repeat a failed check's tool runs by hand, against the copy
// of its home kept beside them.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"  // platform::EnvOverride {name, value}

namespace suite {

// One tool run as a replay script repeats it.
struct ReplayRun {
  std::string program;
  std::vector<std::string> args;
  std::vector<platform::EnvOverride> env;  // set on top of the caller's environment
  std::optional<std::string>
      stdin_file;  // a file name beside the script holding the input; none: empty input
};

// A POSIX shell script (replay.sh) and a Windows command script (replay.cmd)
// that run `runs` in order from the folder the script stands in and exit with
// the last run's status. Each argument or override value that is `home` or
// begins with `home` and a path separator names the same place under the
// folder's "home" instead.
//
// A word that a script cannot write so that it arrives unchanged (a NUL
// byte anywhere, an override name that is empty or holds '='; for the
// command interpreter also any character it acts on, a character outside
// ASCII and an empty override value) gives a script that runs nothing: it
// writes one line to standard error naming the first such word and exits
// with status 1.
std::string replay_sh(std::span<const ReplayRun> runs, std::string_view home);
std::string replay_cmd(std::span<const ReplayRun> runs, std::string_view home);

}  // namespace suite
