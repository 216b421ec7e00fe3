// A runner over a table of many trivial checks, each writing one line through
// std::cout: the runner's own cost per check at scale.
#include <array>
#include <cstddef>
#include <iostream>

#include "many_checks.hpp"
#include "runner/check.hpp"
#include "runner/entry.hpp"

namespace {

void writes_one_line() { std::cout << bench::kCheckLine; }

constexpr std::array<runner::CheckDescriptor, bench::kManyChecks> make_table() {
  std::array<runner::CheckDescriptor, bench::kManyChecks> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = runner::check(bench::check_name(i), writes_one_line, "bench/many_checks_runner.cpp",
                             {1, 1}, runner::CheckKind::Unit);
  }
  return table;
}

constexpr auto kChecks = make_table();

}  // namespace

int main(int argc, char** argv) { return runner::run_main(argc, argv, kChecks); }
