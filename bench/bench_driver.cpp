// Runs every benchmark side by side with its baseline, alternating the two
// sides round by round on this shared machine, and prints one table of
// medians. Usage: bench_driver [--windows] [--smoke] [--rounds N] [--only GROUP]
//   --windows     the programs beside the driver are the Windows build's:
//                 each is started under Wine through scripts/wine-run, the
//                 baselines too, so every ratio compares two Windows programs
//                 run the same way under the same Wine
//   --smoke       one round at tiny sizes, only to show that everything runs
//   --rounds N    rounds per comparison (default 10)
//   --only GROUP  one group of rows: end-to-end, large-output, many-checks
//                 or start-up
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "many_checks.hpp"

namespace {

struct Command {
  bench::Spawn spawn;
  int expected_code = 0;
};

struct Sample {
  double ms = 0;
  double cpu_ms = 0;  // user and system time of the child and its waited-for children
  double max_rss_mib = 0;
};

// One run with all three streams on /dev/null: wall time from the spawn to
// the reaped exit, CPU time, and the peak resident set of the child. Under
// Wine the child becomes the Wine process that runs the Windows program in
// itself, and Wine reports that process's resident high-water mark as its
// peak working set: the two figures agree.
Sample measure(const Command& command) {
  const auto start = std::chrono::steady_clock::now();
  bench::Child child = bench::spawn(command.spawn);
  bench::Finished finished = bench::wait_for(child);
  const auto end = std::chrono::steady_clock::now();
  int code = finished.exit_code;
  if (code != command.expected_code) {
    std::string line;
    for (const std::string& word : command.spawn.argv) line += " " + word;
    std::fprintf(stderr, "bench: exit code %d (expected %d) from%s\n", code, command.expected_code,
                 line.c_str());
    std::exit(2);
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(), finished.cpu_ms,
          finished.max_rss_mib};
}

// samples[side][round]: the sides run one after another within each round.
std::vector<std::vector<Sample>> alternate(const std::vector<Command>& sides, int rounds) {
  std::vector<std::vector<Sample>> samples(sides.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t side = 0; side < sides.size(); ++side) {
      samples[side].push_back(measure(sides[side]));
    }
  }
  return samples;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> wall(const std::vector<Sample>& samples) {
  std::vector<double> ms;
  for (const Sample& s : samples) ms.push_back(s.ms);
  return ms;
}

std::vector<double> cpu(const std::vector<Sample>& samples) {
  std::vector<double> ms;
  for (const Sample& s : samples) ms.push_back(s.cpu_ms);
  return ms;
}

// The median of the per-round ratios ours / baseline, of wall time or of
// another figure of the samples.
double paired_ratio(const std::vector<Sample>& ours, const std::vector<Sample>& baseline,
                    double Sample::*figure = &Sample::ms) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ratios.push_back(ours[i].*figure / baseline[i].*figure);
  }
  return median(ratios);
}

struct Row {
  std::string name;
  std::string ours;
  std::string baseline;
  std::string ratio;
  std::string goal;
  std::optional<bool> met;
};

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string ms_text(double ms) { return format("%.1f ms", ms); }
std::string ratio_text(double ratio) { return format("%.2fx", ratio); }

void print_table(const std::vector<Row>& rows) {
  std::printf("%-40s %12s %12s %8s  %-24s %s\n", "benchmark", "ours", "baseline", "ratio", "goal",
              "verdict");
  for (const Row& row : rows) {
    const char* verdict = !row.met ? "" : *row.met ? "met" : "MISSED";
    std::printf("%-40s %12s %12s %8s  %-24s %s\n", row.name.c_str(), row.ours.c_str(),
                row.baseline.c_str(), row.ratio.c_str(), row.goal.c_str(), verdict);
  }
}

// What the programs are measured against. Under Wine a thread start or a
// call into the system is a round trip to the Wine server, so the work the
// suite must do beyond a baseline (a fresh thread per check and its helpers,
// the homes) weighs more there: the goals are looser.
struct Goals {
  double end_to_end;   // the default run's wall time over the bare launcher's
  double many_checks;  // 10,000 checks over the thread floor
};
constexpr Goals kNativeGoals = {1.05, 1.10};
constexpr Goals kWineGoals = {1.10, 1.20};

std::string at_most(double goal) { return format("ratio <= %.2f", goal); }

class Benchmarks {
 public:
  Benchmarks(std::string bin, bool wine, int rounds, bool smoke)
      : bin_(bin), wine_(wine), rounds_(rounds), smoke_(smoke) {}

  void end_to_end() {
    Command suite = program("new_alarm_intake", {}, 0);
    Command baseline = program("baseline_launcher", {tool("vesk")}, 0);
    Command with_threads = program("baseline_launcher", {tool("vesk"), "--with-run-threads"}, 0);
    auto samples = alternate({suite, baseline, with_threads}, rounds_);
    double ratio = paired_ratio(samples[0], samples[1]);
    rows_.push_back({"end-to-end: default run", ms_text(median(wall(samples[0]))),
                     ms_text(median(wall(samples[1]))), ratio_text(ratio),
                     at_most(goals().end_to_end), ratio <= goals().end_to_end});
    // Under Wine a program's tools are not children the driver waits for
    // (Wine starts each Windows process detached), and the Wine server does
    // part of every process's work: the CPU time of the Wine process is not
    // what the program spent. What the run's threads cost shows in wall time.
    if (wine_) {
      rows_.push_back({"  vs launcher + the run's threads", ms_text(median(wall(samples[0]))),
                       ms_text(median(wall(samples[2]))),
                       ratio_text(paired_ratio(samples[0], samples[2])), "", std::nullopt});
      return;
    }
    double cpu_ratio = paired_ratio(samples[0], samples[1], &Sample::cpu_ms);
    rows_.push_back({"end-to-end: default run, CPU time", ms_text(median(cpu(samples[0]))),
                     ms_text(median(cpu(samples[1]))), ratio_text(cpu_ratio), "ratio <= 1.30",
                     cpu_ratio <= 1.30});
    // The same launcher starting the threads a run must start: what is left
    // above it is the suite's own work.
    double floor_ratio = paired_ratio(samples[0], samples[2], &Sample::cpu_ms);
    rows_.push_back({"  CPU vs launcher + the run's threads", ms_text(median(cpu(samples[0]))),
                     ms_text(median(cpu(samples[2]))), ratio_text(floor_ratio), "", std::nullopt});
  }

  void large_output() {
    const std::vector<int> sizes = smoke_ ? std::vector<int>{1, 2} : std::vector<int>{16, 64, 256};
    std::vector<double> suite_ms;
    for (int mib : sizes) {
      std::vector<std::pair<std::string, std::string>> env = {
          {"MISBEHAVE_STDERR_MIB", std::to_string(mib)}};
      Command suite = program("new_alarm_intake", {"--test-threads", "1", "stdin"}, 101);
      suite.spawn.env_overrides = env;
      suite.spawn.env_overrides.emplace_back("INTAKE_TOOL_vesk", tool("misbehaving_tool"));
      Command baseline =
          program("drain_output", {"stdin reminder body", tool("misbehaving_tool")}, 1);
      baseline.spawn.env_overrides = env;
      auto samples = alternate({suite, baseline}, rounds_);
      double ratio = paired_ratio(samples[0], samples[1]);
      bool largest = mib == sizes.back();
      std::string size = std::to_string(mib) + " MiB";
      rows_.push_back({"large output " + size + ": wall", ms_text(median(wall(samples[0]))),
                       ms_text(median(wall(samples[1]))), ratio_text(ratio),
                       largest ? "ratio <= 2.00" : "",
                       largest ? std::optional<bool>(ratio <= 2.0) : std::nullopt});
      std::vector<double> rss_ours, rss_base;
      for (const Sample& s : samples[0]) rss_ours.push_back(s.max_rss_mib);
      for (const Sample& s : samples[1]) rss_base.push_back(s.max_rss_mib);
      double peak = median(rss_ours);
      rows_.push_back({"large output " + size + ": peak RSS", format("%.0f MiB", peak),
                       format("%.0f MiB", median(rss_base)), format("%.2fx N", peak / mib),
                       "peak <= 2x N + 16 MiB", peak <= 2.0 * mib + 16});
      suite_ms.push_back(median(wall(samples[0])));
    }
    // Linear growth keeps the time per MiB flat; quadratic copying would
    // multiply it by the growth in size.
    double growth = (suite_ms.back() / sizes.back()) / (suite_ms.front() / sizes.front());
    rows_.push_back({"large output: ms/MiB at " + std::to_string(sizes.back()) + " vs " +
                         std::to_string(sizes.front()) + " MiB",
                     format("%.2f ms", suite_ms.back() / sizes.back()),
                     format("%.2f ms", suite_ms.front() / sizes.front()), ratio_text(growth),
                     "ratio <= 1.50 (linear)", growth <= 1.5});
  }

  void many_checks() {
    // A smoke run filters the table down to its first hundred checks.
    const std::size_t checks = smoke_ ? 100 : bench::kManyChecks;
    const std::vector<std::string> filter =
        smoke_ ? std::vector<std::string>{"check_000"} : std::vector<std::string>{};
    const std::string count = std::to_string(checks);
    Command pretty = program("many_checks_runner", filter, 0);
    Command terse = program("many_checks_runner", with(filter, {"--format", "terse"}), 0);
    Command json = program("many_checks_runner",
                           with(filter, {"-Z", "unstable-options", "--format", "json"}), 0);
    json.spawn.env_overrides = {{"INTAKE_DEV_BUILD", "1"}};
    Command threads = program("fresh_threads", {"--checks", count}, 0);
    Command threads_and_lines = program("fresh_threads", {"--report-lines", "--checks", count}, 0);
    std::vector<Command> sides = {pretty, terse, json, threads, threads_and_lines};
    // Under Wine a start and join costs milliseconds, so each of these
    // programs takes tens of seconds: the comparisons without a goal there
    // (GoogleTest, which runs its tests on one thread, and the stack size of
    // the POSIX thread library) are left out.
    if (!wine_) {
      sides.push_back(program("many_checks_gtest",
                              smoke_ ? std::vector<std::string>{"--gtest_filter=*.check_000*"}
                                     : std::vector<std::string>{},
                              0));
      sides.push_back(program("fresh_threads", {"--default-stack", "--checks", count}, 0));
    }
    auto samples = alternate(sides, rounds_);
    const char* forms[] = {"pretty", "terse", "json"};
    const std::vector<Sample>& floor = samples[3];
    const std::vector<Sample>& floor_and_lines = samples[4];
    const std::string label = thousands(checks) + " checks: ";
    for (std::size_t form = 0; form < 3; ++form) {
      double ms = median(wall(samples[form]));
      double ratio = paired_ratio(samples[form], floor);
      const std::string name = label + forms[form];
      rows_.push_back({name + " vs fresh threads", ms_text(ms), ms_text(median(wall(floor))),
                       ratio_text(ratio), at_most(goals().many_checks),
                       ratio <= goals().many_checks});
      // The same floor with the one flushed line per check that a report
      // writes: what is left above it is the runner's own work.
      rows_.push_back({"  vs fresh threads + a line written each", ms_text(ms),
                       ms_text(median(wall(floor_and_lines))),
                       ratio_text(paired_ratio(samples[form], floor_and_lines)), "", std::nullopt});
      if (wine_) continue;
      double gtest_ms = median(wall(samples[5]));
      rows_.push_back({name + " vs GoogleTest", ms_text(ms), ms_text(gtest_ms),
                       ratio_text(paired_ratio(samples[form], samples[5])), "", std::nullopt});
      rows_.push_back({name + " checks/s", per_second(checks, ms), per_second(checks, gtest_ms), "",
                       "", std::nullopt});
    }
    if (wine_) return;
    // The threads as the runner started them before it chose their stack
    // size: the pretty run must beat that floor by half again.
    const std::vector<Sample>& default_stack = samples[6];
    double speed_up = paired_ratio(default_stack, samples[0]);
    rows_.push_back({thousands(checks) + " default-stack threads / pretty",
                     ms_text(median(wall(default_stack))), ms_text(median(wall(samples[0]))),
                     ratio_text(speed_up), "ratio >= 1.50", speed_up >= 1.5});
    rows_.push_back({thousands(checks) + " default-stack / fresh threads",
                     ms_text(median(wall(default_stack))), ms_text(median(wall(floor))),
                     ratio_text(paired_ratio(default_stack, floor)), "", std::nullopt});
  }

  void start_up() {
    Command help = program("new_alarm_intake", {"--help"}, 0);
    Command list = program("new_alarm_intake", {"--list"}, 0);
    Command noop = program("noop", {}, 0);
    Command noop_runtime = program("noop_runtime", {}, 0);
    Command noop_linked = program("noop_linked_as_project", {}, 0);
    // Start-up costs about a millisecond, so more rounds for a steady median.
    auto samples =
        alternate({help, noop, list, noop, help, noop_runtime, help, noop_linked}, rounds_ * 5);
    const char* names[] = {"start-up: --help", "start-up: --list",
                           "start-up: --help vs C++ runtime only",
                           "start-up: --help vs empty, linked as ours"};
    for (std::size_t i = 0; i < 4; ++i) {
      double ratio = paired_ratio(samples[2 * i], samples[2 * i + 1]);
      bool goal = i < 2;
      rows_.push_back({names[i], ms_text(median(wall(samples[2 * i]))),
                       ms_text(median(wall(samples[2 * i + 1]))), ratio_text(ratio),
                       goal ? "ratio <= 1.25" : "",
                       goal ? std::optional<bool>(ratio <= 1.25) : std::nullopt});
    }
  }

  const std::vector<Row>& rows() const { return rows_; }

 private:
  const Goals& goals() const { return wine_ ? kWineGoals : kNativeGoals; }

  Command program(const std::string& name, std::vector<std::string> args, int expected) const {
    Command command;
    if (wine_) {
      command.spawn.argv = {INTAKE_WINE_RUN, bin_ + "/" + name + ".exe"};
    } else {
      command.spawn.argv = {bin_ + "/" + name};
    }
    command.spawn.argv.insert(command.spawn.argv.end(), args.begin(), args.end());
    command.expected_code = expected;
    return command;
  }

  // A program of the build as the measured programs name it: under Wine, a
  // Windows path on the drive that Wine maps to the Unix root.
  std::string tool(const std::string& name) const {
    return wine_ ? "Z:" + bin_ + "/" + name + ".exe" : bin_ + "/" + name;
  }

  static std::string per_second(std::size_t checks, double ms) {
    return format("%.0f", static_cast<double>(checks) / (ms / 1000.0));
  }

  static std::vector<std::string> with(std::vector<std::string> first,
                                       const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  }

  // 10000 as "10,000".
  static std::string thousands(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
  }

  std::string bin_;
  bool wine_;
  int rounds_;
  bool smoke_;
  std::vector<Row> rows_;
};

// Wine ends its server, and the service processes the server starts, a
// moment after the last Windows process exits, and the next start pays for
// them all again: seconds on this machine, in some rounds and not others. A
// command interpreter waiting for input on a pipe holds them for the whole
// run; one untimed start of the empty program sees them up.
bench::Child hold_wine(const std::string& bin) {
  bench::Spawn holder;
  holder.argv = {INTAKE_WINE_RUN, "cmd.exe"};
  holder.pipes = true;
  bench::Child child = bench::spawn(holder);
  bench::Spawn noop;
  noop.argv = {INTAKE_WINE_RUN, bin + "/noop.exe"};
  (void)bench::wait_for(bench::spawn(noop));
  return child;
}

void release_wine(bench::Child holder) {
  bench::feed(holder, "");
  std::vector<bench::Child> children = {holder};
  bench::drain(children);
  (void)bench::wait_for(holder);
}

}  // namespace

int main(int argc, char** argv) {
  bool wine = false;
  bool smoke = false;
  int rounds = 10;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--windows") == 0) {
      wine = true;
    } else if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
      rounds = 1;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_driver [--windows] [--smoke] [--rounds N]"
                   " [--only end-to-end|large-output|many-checks|start-up]\n");
      return 2;
    }
  }
  const std::string bin = bench::own_directory();
  const std::string suite = bin + (wine ? "/new_alarm_intake.exe" : "/new_alarm_intake");
  if (!std::filesystem::exists(suite)) {
    std::fprintf(stderr,
                 "bench_driver: %s is missing: --windows runs the driver that a Windows build "
                 "places beside its programs, and only that one\n",
                 suite.c_str());
    return 2;
  }
  std::optional<bench::Child> wine_holder;
  if (wine) wine_holder = hold_wine(bin);
  Benchmarks benchmarks(bin, wine, rounds, smoke);
  const std::pair<const char*, void (Benchmarks::*)()> groups[] = {
      {"end-to-end", &Benchmarks::end_to_end},
      {"large-output", &Benchmarks::large_output},
      {"many-checks", &Benchmarks::many_checks},
      {"start-up", &Benchmarks::start_up}};
  bool known = only.empty();
  for (const auto& [name, run] : groups) {
    if (!only.empty() && only != name) continue;
    known = true;
    (benchmarks.*run)();
  }
  if (wine_holder) release_wine(*wine_holder);
  if (!known) {
    std::fprintf(stderr, "bench_driver: no benchmark group named %s\n", only.c_str());
    return 2;
  }
  std::printf(
      "medians of %d alternating rounds (start-up: %d)%s%s\n", rounds, rounds * 5,
      wine ? "; the Windows build under Wine, every program started through scripts/wine-run" : "",
      smoke ? "; smoke run, figures not meaningful" : "");
  print_table(benchmarks.rows());
  return 0;
}
