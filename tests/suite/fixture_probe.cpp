// Runs the home fixture in a home directory of its own and prints what came
// of it, so tests can drive the tool lookup through environments of their
// choosing (set on this child only). Output, one item a line:
//   program=<program>  arg=<argument>...  env=<name>=<value>...
// or, when the fixture ended the check, "failure:" and the message.
// Exit status 0 for a command, 1 for a failure.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "runner/check.hpp"
#include "suite/home_dir.hpp"
#include "suite/home_fixture.hpp"

namespace {

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  try {
    suite::HomeDir home = runner::expect_ok(suite::HomeDir::create());
    suite::ToolCommand command = suite::setup_home(home.path());
    print("program=" + command.program() + "\n");
    for (const std::string& arg : command.args()) print("arg=" + arg + "\n");
    for (const auto& var : command.env()) print("env=" + var.name + "=" + var.value + "\n");
    return 0;
  } catch (const runner::CheckFailure& failure) {
    print("failure:\n" + failure.message);
    return 1;
  }
}
