// The floor under a runner that gives every check a fresh thread: as many
// threads as the many-checks table has checks, each writing its one line
// through std::cout, at most as many running at once as the machine has
// processors. No capture, no report. Usage: fresh_threads [--default-stack]
//   (none)           threads with the runner's stack size
//   --default-stack  threads with the system's default stack size, as the
//                    runner started them before it chose its own
#include <algorithm>
#include <cstring>
#include <deque>
#include <iostream>
#include <thread>
#include <variant>

#include "bench/many_checks.hpp"
#include "platform/thread.hpp"
#include "runner/thread.hpp"

namespace {

void write_line(void*) { std::cout << bench::kCheckLine; }

using Started = std::variant<std::thread, platform::OsThread>;

Started start(bool default_stack) {
  if (default_stack) return std::thread(write_line, nullptr);
  auto started = platform::OsThread::start(runner::kThreadStackSize, write_line, nullptr);
  if (!started) std::terminate();
  return std::move(started).value();
}

void join(Started& thread) {
  std::visit([](auto& t) { t.join(); }, thread);
}

}  // namespace

int main(int argc, char** argv) {
  const bool default_stack = argc > 1 && std::strcmp(argv[1], "--default-stack") == 0;
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::deque<Started> running;
  for (std::size_t i = 0; i < bench::kManyChecks; ++i) {
    if (running.size() == workers) {
      join(running.front());
      running.pop_front();
    }
    running.push_back(start(default_stack));
  }
  for (Started& thread : running) join(thread);
  return 0;
}
