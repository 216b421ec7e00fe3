// Acceptance checks for the alarm tool's new-alarm command: how it takes a
// reminder body (standard input, a message file, a positional argument that
// an MSYS-style shell has rewritten into a Windows path).
#include <string>
#include <string_view>
#include <utility>

#include "platform/filesystem.hpp"
#include "runner/check.hpp"
#include "runner/entry.hpp"
#include "suite/home_dir.hpp"
#include "suite/home_fixture.hpp"
#include "suite/tool_command.hpp"
#include "suite/tool_launcher.hpp"
#include "suite/tool_outcome.hpp"

namespace {

using suite::HomeDir;
using suite::ToolCommand;
using suite::ToolOutcome;

constexpr std::string_view kScheduled = "NEW-ALARM-SCHEDULED";
// Either this token or kInvalidToken on standard error is accepted as the explanation of a
// rejected body.
constexpr std::string_view kMangledToken = "MSYS-mangled";
constexpr std::string_view kInvalidToken = "NEW-ALARM-INVALID";

bool contains(std::string_view text, std::string_view token) {
  return text.find(token) != std::string_view::npos;
}

// Gives the part that the checks share, up to the time "+1h". A check then supplies the body in
// its own way, so whatever it adds comes after these three arguments.
ToolCommand new_alarm_command(const HomeDir& home) {
  ToolCommand command = suite::setup_home(home.path());
  command.add_args({"new-alarm", "test-id", "+1h"});
  return command;
}

// Takes the command by value: it is gone once the outcome is in hand.
ToolOutcome run_vesk(ToolCommand command) { return suite::run_tool_or_fail(command, "vesk"); }

RUNNER_CHECK(stdin_body_accepted) {
  HomeDir home = runner::expect_ok(HomeDir::create());
  ToolCommand command = new_alarm_command(home);
  command.set_stdin("stdin reminder body");
  ToolOutcome outcome = run_vesk(std::move(command));
  std::string out = platform::decode_lossy(std::move(outcome.stdout_bytes));
  std::string err = platform::decode_lossy(std::move(outcome.stderr_bytes));
  if (!outcome.succeeded()) {
    runner::fail("expected success; status=" + suite::render_exit_status(outcome.exit_status) +
                 " stdout=" + out + " stderr=" + std::move(err));
  }
  if (!contains(err, kScheduled)) runner::fail("expected scheduled status; stderr=" + err);
}

RUNNER_CHECK(message_file_body_accepted) {
  HomeDir home = runner::expect_ok(HomeDir::create());
  std::string message_file = platform::join_path(home.path(), "msg.txt");
  runner::expect_ok(platform::write_file(message_file, "reminder from file\n"));
  ToolCommand command = new_alarm_command(home);
  command.add_arg("--message-file").add_arg(message_file);
  ToolOutcome outcome = run_vesk(std::move(command));
  std::string err = platform::decode_lossy(std::move(outcome.stderr_bytes));
  if (!outcome.succeeded()) {
    runner::fail("expected success; status=" + suite::render_exit_status(outcome.exit_status) +
                 " stderr=" + std::move(err));
  }
  if (!contains(err, kScheduled)) runner::fail("expected scheduled status; stderr=" + err);
}

RUNNER_CHECK(positional_mangled_body_rejected) {
  HomeDir home = runner::expect_ok(HomeDir::create());
  ToolCommand command = new_alarm_command(home);
  command.add_args({"--", "C:/Program Files/Git/gsd-plan-phase 19"});
  ToolOutcome outcome = run_vesk(std::move(command));
  std::string err = platform::decode_lossy(std::move(outcome.stderr_bytes));
  if (outcome.succeeded()) runner::fail("expected non-zero exit; stderr=" + std::move(err));
  if (contains(err, kMangledToken)) return;
  if (contains(err, kInvalidToken)) return;
  runner::fail("expected rejection diagnostic; stderr=" + std::move(err));
}

// Handed to the runner ascending by name.
constexpr runner::CheckDescriptor kChecks[] = {
    message_file_body_accepted_check,
    positional_mangled_body_rejected_check,
    stdin_body_accepted_check,
};
static_assert(runner::names_ascending(kChecks));

}  // namespace

// The table decides what can run: a check function that is not listed in kChecks is not reached
// from here.
int main(int argc, char** argv) { return runner::run_main(argc, argv, kChecks); }
