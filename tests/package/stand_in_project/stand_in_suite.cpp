// Stands in for a suite: its listing (the JSON lines the discovery reads)
// names one check, and running that check says which configuration built
// the program.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      std::puts(
          "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"says_its_configuration\", "
          "\"source_path\": \"stand_in_suite.cpp\", \"start_line\": 11 }");
      return 0;
    }
  }
  std::printf("running 1 test\nbuilt as %s\n", BUILT_AS);
  return 0;
}
