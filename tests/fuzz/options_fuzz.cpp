// The runner's scan and interpretation of its command line: any argument list
// ends in help, a refusal or options, never in a crash or an exception.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/src/options.hpp"

extern char** environ;

// The runner's variables are cleared so that only the command line steers the
// outcome, except the development-build marker, set so that the unstable
// options are reachable.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::string> runner_variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("INTAKE_")) runner_variables.emplace_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : runner_variables) ::unsetenv(name.c_str());
  ::setenv("INTAKE_DEV_BUILD", "1", 1);
  return 0;
}

namespace {

// Words the scan knows, so that inputs reach past the first refusal quickly.
constexpr std::string_view kWords[] = {
    "--",
    "-",
    "--list",
    "--exact",
    "--skip",
    "--ignored",
    "--include-ignored",
    "--exclude-should-panic",
    "--test",
    "--bench",
    "--logfile",
    "--nocapture",
    "--no-capture",
    "--color",
    "--format",
    "--show-output",
    "--test-threads",
    "--shuffle",
    "--shuffle-seed",
    "--fail-fast",
    "--force-run-in-process",
    "--ensure-time",
    "--report-time",
    "-Z",
    "unstable-options",
    "-q",
    "--quiet",
    "-h",
    "--help",
    "json",
    "junit",
    "terse",
    "pretty",
    "always",
    "never",
    "auto",
    "0",
    "1",
    "18446744073709551616",
    "-1",
    "--test-threads=2",
    "--format=json",
    "--color=always",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::string> args{"new_alarm_intake"};
  while (input.remaining_bytes() > 0) {
    if (input.ConsumeBool()) {
      args.emplace_back(
          kWords[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kWords) - 1)]);
    } else {
      args.push_back(input.ConsumeRandomLengthString(32));
    }
  }
  const runner::ParseOutcome outcome = runner::parse_run_options(args);
  if (const auto* help = std::get_if<runner::Help>(&outcome)) {
    if (help->text != runner::help_text(args.front())) std::abort();
  } else if (const auto* refusal = std::get_if<runner::Refusal>(&outcome)) {
    if (refusal->message.empty()) std::abort();
  } else {
    // The log-file warning comes with a log file, and only then.
    const auto& accepted = std::get<runner::Accepted>(outcome);
    if (accepted.warning.has_value() != accepted.options.log_path.has_value()) std::abort();
  }
  return 0;
}
