#include "selection.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "siphash.hpp"

namespace runner {

namespace {

bool matches(std::string_view name, std::string_view pattern, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return matches(name, pattern, exact); });
}

template <class Predicate>
void drop_if(std::vector<SelectedEntry>& entries, Predicate drop) {
  entries.erase(std::remove_if(entries.begin(), entries.end(), drop), entries.end());
}

// Nanoseconds since 1970, wrapped to 64 bits.
std::uint64_t clock_nanoseconds_since_epoch() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  if (since_epoch.count() < 0) {
    fail("Failed to get system time: SystemTimeError(" + std::to_string(-since_epoch.count()) +
         "ns)");
  }
  return static_cast<std::uint64_t>(since_epoch.count());
}

}  // namespace

Selection select_checks(const RunOptions& options, CheckTable table) {
  Selection selection;
  selection.entries.reserve(table.size());
  for (const CheckDescriptor& check : table) {
    selection.entries.push_back(SelectedEntry{
        &check, check.ignored,
        check.form == CheckForm::Benchmark ? EntryForm::Benchmark : EntryForm::Check});
  }
  auto& entries = selection.entries;
  const auto name = [](const SelectedEntry& entry) { return entry.descriptor->name; };
  if (!options.name_filters.empty()) {
    drop_if(entries, [&](const SelectedEntry& entry) {
      return !matches_any(name(entry), options.name_filters, options.exact);
    });
  }
  if (!options.skip_patterns.empty()) {
    drop_if(entries, [&](const SelectedEntry& entry) {
      return matches_any(name(entry), options.skip_patterns, options.exact);
    });
  }
  if (options.exclude_should_fail) {
    drop_if(entries, [](const SelectedEntry& entry) { return entry.descriptor->should_fail; });
  }
  if (options.ignored_mode == IgnoredMode::Only) {
    drop_if(entries, [](const SelectedEntry& entry) { return !entry.ignored; });
  }
  if (options.ignored_mode != IgnoredMode::Normal) {
    for (auto& entry : entries) entry.ignored = false;
  }
  selection.filtered_out = table.size() - entries.size();
  return selection;
}

std::string_view kind_word(EntryForm form) {
  return form == EntryForm::Benchmark ? "benchmark" : "test";
}

std::optional<std::uint64_t> shuffle_seed_of_run(const RunOptions& options) {
  if (options.shuffle_seed) return options.shuffle_seed;
  if (options.shuffle) return clock_nanoseconds_since_epoch();
  return std::nullopt;
}

// A Fisher-Yates shuffle driven by SipHash-1-3 with the all-zero key: the
// order depends only on the seed and on the names in their current order, so
// a recorded seed gives the same order again. The names are first hashed into
// one mixing value: their count, then each name framed by the number 2 before
// it and the byte 0xFF and the number 0 after it (numbers 64-bit little-
// endian). The framing means nothing by itself, but every seed's order depends
// on it: changing it would reorder every recorded seed's run. Each step hashes
// the state with the mixing value and draws a position from the rest.
void shuffle_checks(std::uint64_t seed, std::span<SelectedEntry> entries) {
  const std::uint64_t n = entries.size();
  std::string names;
  append_u64_le(names, n);
  for (const auto& entry : entries) {
    append_u64_le(names, 2);
    names += entry.descriptor->name;
    names += '\xff';
    append_u64_le(names, 0);
  }
  const std::uint64_t mixing = siphash13(names);
  std::uint64_t state = seed;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::string block;
    append_u64_le(block, state);
    append_u64_le(block, mixing);
    state = siphash13(block);
    const std::uint64_t j = i + state % (n - i);
    std::swap(entries[i], entries[j]);
  }
}

void benchmarks_as_checks(const RunOptions& options, std::span<SelectedEntry> entries) {
  if (options.run_benchmarks) return;
  for (auto& entry : entries) {
    if (entry.form == EntryForm::Benchmark) entry.form = EntryForm::BenchmarkAsCheck;
  }
}

std::uint64_t keep_shard(Shard shard, std::vector<SelectedEntry>& entries) {
  std::vector<SelectedEntry> kept;
  kept.reserve(entries.size() / shard.total + 1);
  for (std::size_t position = 0; position < entries.size(); ++position) {
    if (position % shard.total == shard.index) kept.push_back(entries[position]);
  }
  const std::uint64_t dropped = entries.size() - kept.size();
  entries = std::move(kept);
  return dropped;
}

RunParts split_checks_and_benchmarks(std::span<const SelectedEntry> entries) {
  RunParts parts;
  for (const auto& entry : entries) {
    (entry.form == EntryForm::Benchmark ? parts.benchmarks : parts.checks).push_back(entry);
  }
  return parts;
}

RunPlan plan_run(const RunOptions& options, CheckTable table) {
  Selection selection = select_checks(options, table);
  if (options.bazel.shard) {
    selection.filtered_out += keep_shard(*options.bazel.shard, selection.entries);
  }
  benchmarks_as_checks(options, selection.entries);
  RunPlan plan;
  plan.parts = split_checks_and_benchmarks(selection.entries);
  plan.filtered_out = selection.filtered_out;
  plan.shuffle_seed = shuffle_seed_of_run(options);
  if (plan.shuffle_seed) shuffle_checks(*plan.shuffle_seed, plan.parts.checks);
  return plan;
}

}  // namespace runner
