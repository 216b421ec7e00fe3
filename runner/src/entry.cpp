#include "runner/entry.hpp"

#include <string>
#include <string_view>
#include <variant>

#include "listing.hpp"
#include "options.hpp"
#include "platform/arguments.hpp"
#include "platform/console.hpp"
#include "run.hpp"
#include "runner/internal/capture.hpp"
#include "runner/internal/thread.hpp"

namespace runner {

namespace {

// Help and the log-file warning. A failed write must not pass for help shown:
// it ends the main thread abruptly, and so the process with 101.
void print_or_fail(std::string_view text) {
  const auto written = platform::write_stdout(text);
  if (!written.has_value()) fail("failed printing to stdout: " + written.error().debug());
}

int dispatch(int argc, char** argv, CheckTable table) {
  auto arguments = platform::process_arguments(argc, argv);
  // An argument that is not text is an error value where text was required:
  // the main thread ends abruptly with the unexpected-error message.
  if (!arguments.has_value()) fail(std::string(kUnexpectedError) + ": " + arguments.error().quoted);

  const ParseOutcome outcome = parse_run_options(arguments.value());
  if (const auto* help = std::get_if<Help>(&outcome)) {
    print_or_fail(help->text);
    return 0;
  }
  if (const auto* refusal = std::get_if<Refusal>(&outcome)) {
    (void)platform::write_stderr("error: " + refusal->message + "\n");
    return kFailureStatus;
  }
  if (const auto* end = std::get_if<AbruptEnd>(&outcome)) {
    report_abnormal_end(end->failure);
    return kFailureStatus;
  }
  const auto& [options, warning] = std::get<Accepted>(outcome);
  if (warning) print_or_fail(*warning);
  if (options.list_only) {
    const auto listed = list_checks(options, table);
    if (listed.has_value()) return 0;
    (void)platform::write_stderr("error: io error when listing tests: " + listed.error().debug() +
                                 "\n");
    return kFailureStatus;
  }
  return run_checks(options, table);
}

}  // namespace

int run_main(int argc, char** argv, CheckTable table) {
  platform::prepare_standard_streams();
  install_capturing_streams();
  set_current_thread_name("main");
  try {
    return dispatch(argc, argv, table);
  } catch (const CheckFailure& failure) {
    report_abnormal_end(failure);
    return kFailureStatus;
  }
}

}  // namespace runner
