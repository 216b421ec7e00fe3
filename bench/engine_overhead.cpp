// Measures what the engine adds per check: empty checks through a form that
// writes nothing, serially and on four workers. Run by hand; prints the mean
// time per check.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runner/internal/capture.hpp"
#include "runner/src/run.hpp"
#include "tests/support/silent_form.hpp"

namespace {

using intake_test::SilentForm;

void writes_a_line() { runner::print_out("a line of captured output\n"); }

}  // namespace

int main() {
  runner::install_capturing_streams();
  constexpr int kChecks = 2000;
  std::vector<std::string> names;
  for (int i = 0; i < kChecks; ++i) names.push_back("check_" + std::to_string(i));
  std::vector<runner::CheckDescriptor> table;
  for (const std::string& name : names) {
    table.push_back(runner::check(name, writes_a_line, "benchmark.cpp", {1, 1}));
  }
  for (std::uint64_t workers : {1u, 4u}) {
    runner::RunOptions options;
    options.worker_count = workers;
    const auto start = std::chrono::steady_clock::now();
    const int status = runner::run_checks_with(
        options, table, [](const runner::FormSettings&) { return std::make_unique<SilentForm>(); },
        runner::kRunningLongAfter);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("workers %llu: %.1f us per check (status %d)\n",
                static_cast<unsigned long long>(workers),
                std::chrono::duration<double, std::micro>(elapsed).count() / kChecks, status);
  }
  return 0;
}
