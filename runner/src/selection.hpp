// Which checks take part in a listing or a run, and in which order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "runner/check.hpp"

namespace runner {

// How an entry is run: a plain check, a benchmark, or a benchmark that a run
// without --bench executes once as a plain check.
enum class EntryForm { Check, Benchmark, BenchmarkAsCheck };

struct SelectedEntry {
  const CheckDescriptor* descriptor = nullptr;
  bool ignored = false;  // the descriptor's flag, cleared by --ignored / --include-ignored
  EntryForm form = EntryForm::Check;
};

struct Selection {
  std::vector<SelectedEntry> entries;  // table order
  std::uint64_t filtered_out = 0;      // table size minus the entries selected
};

// Applies the name filters, the skip patterns, the exclusion of should-fail
// checks and the ignored mode, keeping table order.
Selection select_checks(const RunOptions& options, CheckTable table);

// "test" for an entry run as a check, "benchmark" for a benchmark.
std::string_view kind_word(EntryForm form);

// The seed a run shuffles with: the given seed, else the wall clock in
// nanoseconds since 1970 (mod 2^64) when shuffle is on, else none. A clock set
// before 1970 ends the calling thread abruptly ("Failed to get system time: ...").
std::optional<std::uint64_t> shuffle_seed_of_run(const RunOptions& options);

// Reorders `entries` in place; the same seed and names give the same order.
void shuffle_checks(std::uint64_t seed, std::span<SelectedEntry> entries);

// Keeps the entries of this shard, in their order; answers how many it dropped.
std::uint64_t keep_shard(Shard shard, std::vector<SelectedEntry>& entries);

// The steps a run takes after selection, in this order:
// 1. benchmarks_as_checks: without --bench, every benchmark entry becomes a
//    benchmark run as a plain check.
void benchmarks_as_checks(const RunOptions& options, std::span<SelectedEntry> entries);

// 2. split_checks_and_benchmarks: the entries run as checks, then the
//    benchmarks (which run after all checks), each part in its given order.
struct RunParts {
  std::vector<SelectedEntry> checks;
  std::vector<SelectedEntry> benchmarks;
};
RunParts split_checks_and_benchmarks(std::span<const SelectedEntry> entries);

// 3. With a seed, shuffle_checks on the check part only.
//
// plan_run does all of it: selection, the filtered-out count, the seed in use
// (which the run header and the JSON start event show) and the two parts.
struct RunPlan {
  RunParts parts;
  std::uint64_t filtered_out = 0;
  std::optional<std::uint64_t> shuffle_seed;
};
RunPlan plan_run(const RunOptions& options, CheckTable table);

}  // namespace runner
