// The least a program can do to run the suite's three tool commands: the
// same arguments, input, environment and home layout, started together with
// posix_spawn and drained with one poll loop. Usage: baseline_launcher TOOL
#include <string>
#include <vector>

#include "bench/child_process.hpp"
#include "build_time_tool_path.hpp"

namespace {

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
  if (argc != 2) return 2;
  const std::string tool = argv[1];
  const std::vector<ToolRun> runs = {
      {{}, "stdin reminder body", false},
      {{"--message-file"}, "", true},
      {{"--", "C:/Program Files/Git/gsd-plan-phase 19"}, "", false},
  };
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
    failures += bench::exit_code(bench::wait_for(child).status) != 0;
  }
  for (const std::string& home : homes) bench::remove_tree(home);
  // The positional run is refused by a sound tool; the other two succeed.
  return failures == 1 ? 0 : 1;
}
