// Starting a child with posix_spawn, feeding and draining its standard
// streams, and a scratch home directory: the plain form of what the suite
// does, shared by the baselines and the driver.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Spawn {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env_overrides;
  bool pipes = false;  // all three streams on pipes; otherwise stdin and both outputs on /dev/null
};

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;  // the parent's ends, -1 without pipes
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Exits the program with a message naming what failed: a benchmark that
// cannot start its commands has nothing to measure.
[[noreturn]] void die(const std::string& what);

Child spawn(const Spawn& spec);

// Writes the bytes to the child's standard input and closes it.
void feed(Child& child, const std::string& bytes);

// Reads every child's standard output and error to end of file at once, with
// poll, throwing the bytes away; returns the number of bytes read.
std::size_t drain(std::vector<Child>& children);

struct Finished {
  int status = 0;  // the wait status
  rusage usage{};
};

Finished wait_for(const Child& child);

// The exit code, or 128 + signal number for a child ended by a signal.
int exit_code(int status);

// A fresh directory under /tmp, and the removal of a whole tree.
std::string make_scratch_directory();
void remove_tree(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
void make_directory(const std::string& path);

// The directory this program's executable stands in.
std::string own_directory();

}  // namespace bench
