// Runs a program with the given input on a pipe and drains both of its output
// streams, throwing the bytes away; ends with the program's exit code.
// Usage: drain_output INPUT PROGRAM [ARGS...]
#include <string>
#include <vector>

#include "child_process.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  bench::Spawn spec;
  spec.argv.assign(argv + 2, argv + argc);
  spec.pipes = true;
  std::vector<bench::Child> children = {bench::spawn(spec)};
  bench::feed(children.front(), argv[1]);
  bench::drain(children);
  return bench::wait_for(children.front()).exit_code;
}
