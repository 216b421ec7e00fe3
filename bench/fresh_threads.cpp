// The floor under a runner that gives every check a fresh thread: as many
// threads as the many-checks table has checks, each writing its one line
// through std::cout, at most as many running at once as the machine has
// processors. No capture, no report.
#include <algorithm>
#include <deque>
#include <iostream>
#include <thread>

#include "bench/many_checks.hpp"

int main() {
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::deque<std::thread> running;
  for (std::size_t i = 0; i < bench::kManyChecks; ++i) {
    if (running.size() == workers) {
      running.front().join();
      running.pop_front();
    }
    running.emplace_back([] { std::cout << bench::kCheckLine; });
  }
  for (std::thread& thread : running) thread.join();
  return 0;
}
