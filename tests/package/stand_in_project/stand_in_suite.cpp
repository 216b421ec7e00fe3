// Stands in for a suite: its terse listing names one check, and running that
// check says which configuration built the program.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
    std::puts("says_its_configuration: test");
    return 0;
  }
  std::printf("running 1 test\nbuilt as %s\n", BUILT_AS);
  return 0;
}
