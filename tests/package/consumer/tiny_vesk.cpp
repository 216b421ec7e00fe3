// Just enough of the alarm tool's new-alarm command for the suite's checks:
// a body from standard input or a message file is scheduled, a positional
// body rewritten into a Windows path is refused.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
#ifdef TINY_VESK_NEEDS_LAUNCHER
  if (std::getenv("TINY_VESK_LAUNCHED") == nullptr) {
    std::cerr << "vesk: not started through the launcher\n";
    return 1;
  }
#endif
#ifdef TINY_VESK_NEEDS_USER_VARIABLES
  if (std::getenv("TINY_VESK_FROM_ENVIRONMENT") == nullptr ||
      std::getenv("TINY_VESK_FROM_MODIFICATION") == nullptr) {
    std::cerr << "vesk: the consumer's own test variables are missing\n";
    return 1;
  }
#endif
  bool message_file = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--message-file") message_file = true;
    if (arg == "--" && i + 1 < argc && std::string_view(argv[i + 1]).substr(1, 2) == ":/") {
      std::cerr << "vesk: MSYS-mangled positional body\n";
      return 9;
    }
  }
  if (!message_file) {
    std::string body(std::istreambuf_iterator<char>(std::cin), {});
#ifdef TINY_VESK_REFUSES_STDIN
    std::cerr << "vesk: standard input refused (" << body.size() << " bytes)\n";
    return 5;
#endif
  }
  std::cerr << "NEW-ALARM-SCHEDULED id=test-id due=0\n";
  return 0;
}
