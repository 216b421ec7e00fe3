// The least a program can do to run the suite's three tool commands: the
// same arguments, input, environment and home layout, started together (with
// posix_spawn, or CreateProcessW on Windows) and drained at once.
// Usage: baseline_launcher TOOL [--with-run-threads]
//   --with-run-threads  also starts and joins, as the runner starts threads
//                       and doing nothing on them, the threads a default run
//                       must start: one per check, all three at once, and on
//                       each its tool run's feeder (stdin run only) and two
//                       collectors. What that adds is what those thread starts
//                       cost by themselves.
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_time_tool_path.hpp"
#include "child_process.hpp"
#include "platform/thread.hpp"
#include "runner/thread.hpp"

namespace {

platform::OsThread start_thread(void (*entry)(void*), void* argument) {
  auto started = platform::OsThread::start(runner::kThreadStackSize, entry, argument);
  if (!started) std::exit(3);
  return std::move(started).value();
}

void helper_thread(void*) {}

// A check's thread: its tool run's helpers, started and joined.
void check_thread(void* helper_count) {
  std::vector<platform::OsThread> helpers;
  for (int i = 0; i < *static_cast<const int*>(helper_count); ++i) {
    helpers.push_back(start_thread(helper_thread, nullptr));
  }
  for (platform::OsThread& helper : helpers) helper.join();
}

struct ToolRun {
  std::vector<std::string> extra_args;
  std::string stdin_bytes;
  bool message_file = false;
};

std::string prepare_home(const std::string& home) {
  bench::make_directory(home + "/.claude");
  const std::string tool(kBuildTimeToolPath);
  bench::write_file(
      home + "/.claude/settings.json",
      "{\"env\":{\"VESK\":\"" + tool + "\",\"LIVE\":\"" + tool + " live\"},\"hooks\":{}}");
  bench::write_file(home + "/.claude/LIVE_AGENT_IDS.json", "{\"ids\":[],\"last_used\":\"\"}");
  bench::make_directory(home + "/qrn");
  return home + "/qrn";
}

}  // namespace

int main(int argc, char** argv) {
  const bool run_threads = argc == 3 && std::string_view(argv[2]) == "--with-run-threads";
  if (argc != 2 && !run_threads) return 2;
  const std::string tool = argv[1];
  const std::vector<ToolRun> runs = {
      {{}, "stdin reminder body", false},
      {{"--message-file"}, "", true},
      {{"--", "C:/Program Files/Git/gsd-plan-phase 19"}, "", false},
  };
  std::vector<int> helper_counts;
  std::vector<platform::OsThread> checks;
  if (run_threads) {
    for (const ToolRun& run : runs) helper_counts.push_back(run.stdin_bytes.empty() ? 2 : 3);
    for (int& count : helper_counts) checks.push_back(start_thread(check_thread, &count));
  }
  std::vector<std::string> homes;
  std::vector<bench::Child> children;
  for (const ToolRun& run : runs) {
    std::string home = bench::make_scratch_directory();
    std::string data = prepare_home(home);
    bench::Spawn spec;
    spec.argv = {tool, "new-alarm", "test-id", "+1h"};
    spec.argv.insert(spec.argv.end(), run.extra_args.begin(), run.extra_args.end());
    if (run.message_file) {
      bench::write_file(home + "/msg.txt", "reminder from file\n");
      spec.argv.push_back(home + "/msg.txt");
    }
    spec.env_overrides = {{"HOME", home}, {"USERPROFILE", home}, {"QRN_HOME", data}};
    spec.pipes = true;
    children.push_back(bench::spawn(spec));
    bench::feed(children.back(), run.stdin_bytes);
    homes.push_back(home);
  }
  bench::drain(children);
  int failures = 0;
  for (const bench::Child& child : children) {
    failures += bench::wait_for(child).exit_code != 0;
  }
  for (platform::OsThread& check : checks) check.join();
  for (const std::string& home : homes) bench::remove_tree(home);
  // The positional run is refused by a sound tool; the other two succeed.
  return failures == 1 ? 0 : 1;
}
