// Returns at once, like noop, but with the C++ runtime loaded and its
// standard streams initialised, as every program of the project has them.
#include <iostream>

int main() {
  std::cout.flush();
  return 0;
}
