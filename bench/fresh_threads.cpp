// The floor under a runner that gives every check a fresh thread: as many
// threads as the many-checks table has checks, each writing its one line
// through std::cout, at most as many running at once as the machine has
// processors, each joined as it finishes (as the runner takes results). No
// capture, no report: the lines go nowhere, as a captured check's do not
// reach the system either (under Wine a write to standard output from each
// fresh thread would cost milliseconds, more than the thread itself).
// Usage: fresh_threads [--default-stack | --report-lines] [--checks N]
//   (none)           threads as the runner starts them: its stack size, on
//                    the stacks the platform keeps
//   --default-stack  threads with the system's default stack size, as the
//                    runner started them before it chose its own
//   --report-lines   as (none), and after each join the main thread writes
//                    one result line to standard output at once, as the
//                    report must: the floor with the report's own writes
//   --checks N       N threads instead of one per check of the table, as a
//                    smoke run filters the table down
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "many_checks.hpp"
#include "platform/console.hpp"
#include "platform/thread.hpp"
#include "runner/thread.hpp"

namespace {

// Takes every byte and keeps none.
class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// std::cout writes into `sink` while this lives.
class CoutInto {
 public:
  explicit CoutInto(std::streambuf& sink) : original_(std::cout.rdbuf(&sink)) {}
  ~CoutInto() { std::cout.rdbuf(original_); }
  CoutInto(const CoutInto&) = delete;
  CoutInto& operator=(const CoutInto&) = delete;

 private:
  std::streambuf* original_;
};

using Started = std::variant<std::thread, platform::OsThread>;

// The slots of the threads that have finished, in the order they did.
struct Finished {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::size_t> slots;
};

struct Work {
  Finished* finished;
  std::size_t slot;
};

void write_line(void* argument) {
  const Work& work = *static_cast<Work*>(argument);
  std::cout << bench::kCheckLine;
  {
    std::lock_guard<std::mutex> lock(work.finished->mutex);
    work.finished->slots.push_back(work.slot);
  }
  work.finished->arrived.notify_one();
}

Started start(bool default_stack, Work& work) {
  if (default_stack) return std::thread(write_line, &work);
  auto started = platform::OsThread::start(runner::kThreadStackSize, write_line, &work);
  if (!started) std::terminate();
  return std::move(started).value();
}

void join(Started& thread) {
  std::visit([](auto& t) { t.join(); }, thread);
}

}  // namespace

int main(int argc, char** argv) {
  bool default_stack = false;
  bool report_lines = false;
  std::size_t checks = bench::kManyChecks;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--default-stack") == 0) {
      default_stack = true;
    } else if (std::strcmp(argv[i], "--report-lines") == 0) {
      report_lines = true;
    } else if (std::strcmp(argv[i], "--checks") == 0 && i + 1 < argc) {
      checks = std::min<std::size_t>(bench::kManyChecks, std::strtoul(argv[++i], nullptr, 10));
    } else {
      return 2;
    }
  }
  Discard discard;
  const CoutInto lines_go_nowhere(discard);
  std::size_t joined = 0;
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  Finished finished;
  std::vector<Work> work(workers, Work{&finished, 0});
  std::vector<Started> threads(workers);
  std::vector<std::size_t> free_slots;
  for (std::size_t slot = 0; slot < workers; ++slot) free_slots.push_back(slot);
  std::size_t running = 0;
  for (std::size_t started = 0; started < checks || running > 0;) {
    if (started < checks && !free_slots.empty()) {
      const std::size_t slot = free_slots.back();
      free_slots.pop_back();
      work[slot].slot = slot;
      threads[slot] = start(default_stack, work[slot]);
      ++started;
      ++running;
      continue;
    }
    std::unique_lock<std::mutex> lock(finished.mutex);
    finished.arrived.wait(lock, [&] { return !finished.slots.empty(); });
    const std::size_t slot = finished.slots.front();
    finished.slots.pop_front();
    lock.unlock();
    join(threads[slot]);
    if (report_lines) {
      const std::string line = "test " + std::string(bench::check_name(joined++)) + " ... ok\n";
      if (!platform::write_stdout(line)) return 1;
    }
    free_slots.push_back(slot);
    --running;
  }
  return 0;
}
