// Starting a child, feeding and draining its standard streams, and a scratch
// home directory: the plain form of what the suite does, shared by the
// baselines and the driver. POSIX starts children with posix_spawn and drains
// with one poll loop; Windows with CreateProcessW and a reading thread per
// stream, as anonymous pipes there cannot be waited on together.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Spawn {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env_overrides;
  bool pipes = false;  // all three streams on pipes; otherwise all three on the null device
};

struct Child {
  std::intptr_t process = -1;    // pid, or process HANDLE
  std::intptr_t stdin_end = -1;  // the parent's ends (fd or HANDLE), -1 without pipes
  std::intptr_t stdout_end = -1;
  std::intptr_t stderr_end = -1;
};

// Exits the program with a message naming what failed and the system's
// reason: a benchmark that cannot start its commands has nothing to measure.
[[noreturn]] void die(const std::string& what);

Child spawn(const Spawn& spec);

// Writes the bytes to the child's standard input and closes it.
void feed(Child& child, const std::string& bytes);

// Reads every child's standard output and error to end of file at once,
// throwing the bytes away; returns the number of bytes read.
std::size_t drain(std::vector<Child>& children);

struct Finished {
  int exit_code = 0;  // 128 + signal number for a child ended by a signal
  // POSIX only, where the driver runs: user and system time of the child and
  // its waited-for children, and the largest resident set among them.
  double cpu_ms = 0;
  double max_rss_mib = 0;
};

Finished wait_for(const Child& child);

// A fresh directory in the temporary folder, and the removal of a whole tree.
std::string make_scratch_directory();
void remove_tree(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
void make_directory(const std::string& path);

// The directory this program's executable stands in (POSIX: the driver's).
std::string own_directory();

}  // namespace bench
