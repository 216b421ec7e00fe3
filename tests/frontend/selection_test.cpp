/*
 * Checks how a table of descriptors becomes the ordered entries of a run. Selection goes first and
 * applies names, skips and the ignored mode; benchmarks may then be turned into checks, the two
 * kinds are split, and only the checks are shuffled. Each step works on the entries left by the
 * one before, so the order matters, and plan_run is compared with the same steps done by hand. The
 * parameterised suites pair a set of options with the expected names over two fixed tables. The
 * hash is tested separately, against published reference values.
 */
#include "runner/src/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/src/siphash.hpp"

namespace {

using runner::EntryForm;
using runner::RunOptions;
using runner::SelectedEntry;

// A descriptor needs a function, but the tests here look only at names, flags, forms and order, so
// all entries share this empty one.
void nothing() {}

constexpr runner::NameSpan kAt{1, 1};

// The suite's three checks, in table order.
const runner::CheckDescriptor kSuite[] = {
    runner::check("message_file_body_accepted", nothing, "tests/suite.cpp", kAt),
    runner::check("positional_mangled_body_rejected", nothing, "tests/suite.cpp", kAt),
    runner::check("stdin_body_accepted", nothing, "tests/suite.cpp", kAt),
};

// A table with every kind of entry selection tells apart.
const runner::CheckDescriptor kMixed[] = {
    runner::check("alpha_plain", nothing, "t.cpp", kAt),
    runner::ignore(runner::check("beta_ignored", nothing, "t.cpp", kAt), "slow"),
    runner::should_fail(runner::check("gamma_should_fail", nothing, "t.cpp", kAt), "boom"),
    runner::benchmark(runner::check("delta_bench", nothing, "t.cpp", kAt)),
    runner::ignore(runner::should_fail(runner::check("epsilon_both", nothing, "t.cpp", kAt))),
};

// Copies the names in entry order, so one vector comparison checks both which entries are present
// and how they are ordered.
std::vector<std::string> names(const std::vector<SelectedEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.emplace_back(entry.descriptor->name);
  return out;
}

// The label becomes the last part of the GoogleTest name, so it must be unique within its suite
// and use only letters, digits and underscores.
struct SelectionCase {
  std::string label;
  RunOptions options;
  std::vector<std::string> selected;
};

// Starts from default options and lets the caller change a few, so a case can be written as one
// expression. The parameter is a plain function pointer: a lambda converts to it only if it
// captures nothing.
RunOptions with(void (*change)(RunOptions&)) {
  RunOptions options;
  change(options);
  return options;
}

class SuiteSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(SuiteSelection, KeepsTableOrderAndCountsTheRest) {
  const auto& c = GetParam();
  const auto selection = runner::select_checks(c.options, kSuite);
  EXPECT_EQ(names(selection.entries), c.selected);
  // The 3 is the size of kSuite and must change with it. Entries dropped by a skip pattern or by
  // the ignored mode count as filtered out too: "only_ignored" selects nothing and so expects 3.
  EXPECT_EQ(selection.filtered_out, 3 - c.selected.size());
}

// These names serve both the filter cases and the shuffle orders further down.
const std::string kMessage = "message_file_body_accepted";
const std::string kPositional = "positional_mangled_body_rejected";
const std::string kStdin = "stdin_body_accepted";

// An entry stays if any name filter matches, or if there are no filters, and if no skip pattern
// matches. Matching is by substring and case-sensitive unless exact is set: "body" is in all three
// names, "Body" in none.
INSTANTIATE_TEST_SUITE_P(
    Filters, SuiteSelection,
    testing::Values(
        SelectionCase{"none", {}, {kMessage, kPositional, kStdin}},
        SelectionCase{"substring",
                      with([](RunOptions& o) { o.name_filters = {"accepted"}; }),
                      {kMessage, kStdin}},
        SelectionCase{"two_filters_table_order",
                      with([](RunOptions& o) {
                        // The filters are given in the opposite order to the table. The result
                        // still lists the positional check first, so the table sets the order, not
                        // the filters.
                        o.name_filters = {"stdin", "rejected"};
                      }),
                      {kPositional, kStdin}},
        SelectionCase{"all_match",
                      with([](RunOptions& o) { o.name_filters = {"body"}; }),
                      {kMessage, kPositional, kStdin}},
        SelectionCase{"case_counts", with([](RunOptions& o) { o.name_filters = {"Body"}; }), {}},
        SelectionCase{"empty_filter_matches_all",
                      with([](RunOptions& o) { o.name_filters = {""}; }),
                      {kMessage, kPositional, kStdin}},
        SelectionCase{"empty_filter_exact_matches_none",
                      with([](RunOptions& o) {
                        // The empty string is part of every name but equal to none, so adding
                        // exact turns "matches all" into "matches nothing".
                        o.name_filters = {""};
                        o.exact = true;
                      }),
                      {}},
        SelectionCase{"exact_whole_name",
                      with([](RunOptions& o) {
                        o.name_filters = {"stdin_body_accepted"};
                        o.exact = true;
                      }),
                      {kStdin}},
        SelectionCase{"exact_part_of_name",
                      with([](RunOptions& o) {
                        // With exact set, a filter that is merely the beginning of a name no
                        // longer selects it.
                        o.name_filters = {"stdin"};
                        o.exact = true;
                      }),
                      {}},
        SelectionCase{
            "skip", with([](RunOptions& o) { o.skip_patterns = {"accepted"}; }), {kPositional}},
        SelectionCase{"skip_all", with([](RunOptions& o) { o.skip_patterns = {"body"}; }), {}},
        SelectionCase{"exact_skip_part_of_name",
                      with([](RunOptions& o) {
                        // The exact flag governs skip patterns as well. As "stdin" is not a whole
                        // name, nothing is skipped and all three checks remain.
                        o.skip_patterns = {"stdin"};
                        o.exact = true;
                      }),
                      {kMessage, kPositional, kStdin}},
        SelectionCase{"filter_then_skip",
                      with([](RunOptions& o) {
                        // The filter leaves the message and stdin checks; the skip pattern then
                        // removes the stdin one. A skip therefore wins over a filter that matches
                        // the same name.
                        o.name_filters = {"accepted"};
                        o.skip_patterns = {"stdin"};
                      }),
                      {kMessage}},
        SelectionCase{"only_ignored",
                      with([](RunOptions& o) { o.ignored_mode = runner::IgnoredMode::Only; }),
                      {}},
        SelectionCase{"include_ignored",
                      with([](RunOptions& o) { o.ignored_mode = runner::IgnoredMode::Include; }),
                      {kMessage, kPositional, kStdin}}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.label; });

// The ignored flag here is that of the selected entry, which the ignored mode can clear even
// though the descriptor was marked as ignored.
struct MixedExpectation {
  std::string name;
  bool ignored;
  EntryForm form;
};

struct MixedCase {
  std::string label;
  RunOptions options;
  std::vector<MixedExpectation> selected;
};

class MixedSelection : public testing::TestWithParam<MixedCase> {};

TEST_P(MixedSelection, FlagsAndForms) {
  const auto& c = GetParam();
  const auto selection = runner::select_checks(c.options, kMixed);
  // The loop below indexes both lists by the same i, so a difference in length has to end the test
  // first.
  ASSERT_EQ(names(selection.entries).size(), c.selected.size())
      << testing::PrintToString(names(selection.entries));
  for (std::size_t i = 0; i < c.selected.size(); ++i) {
    EXPECT_EQ(selection.entries[i].descriptor->name, c.selected[i].name);
    EXPECT_EQ(selection.entries[i].ignored, c.selected[i].ignored) << c.selected[i].name;
    EXPECT_EQ(selection.entries[i].form, c.selected[i].form) << c.selected[i].name;
  }
  // The 5 is the size of kMixed. In the only-ignored case two entries are selected, so 3 are
  // expected as filtered out.
  EXPECT_EQ(selection.filtered_out, 5 - c.selected.size());
}

// In normal mode ignored entries stay selected and carry their flag. The Only mode keeps just
// those entries and the Include mode keeps everything, and both clear the flag. Expecting a
// failure changes neither the flag nor the form.
INSTANTIATE_TEST_SUITE_P(
    Table, MixedSelection,
    testing::Values(
        MixedCase{"normal",
                  {},
                  {{"alpha_plain", false, EntryForm::Check},
                   {"beta_ignored", true, EntryForm::Check},
                   {"gamma_should_fail", false, EntryForm::Check},
                   {"delta_bench", false, EntryForm::Benchmark},
                   {"epsilon_both", true, EntryForm::Check}}},
        MixedCase{
            "only_ignored_clears_flags",
            with([](RunOptions& o) { o.ignored_mode = runner::IgnoredMode::Only; }),
            {{"beta_ignored", false, EntryForm::Check}, {"epsilon_both", false, EntryForm::Check}}},
        MixedCase{"include_ignored_clears_flags",
                  with([](RunOptions& o) { o.ignored_mode = runner::IgnoredMode::Include; }),
                  {{"alpha_plain", false, EntryForm::Check},
                   {"beta_ignored", false, EntryForm::Check},
                   {"gamma_should_fail", false, EntryForm::Check},
                   {"delta_bench", false, EntryForm::Benchmark},
                   {"epsilon_both", false, EntryForm::Check}}},
        MixedCase{"exclude_should_fail_before_ignored_mode",
                  with([](RunOptions& o) {
                    // Two entries are ignored, beta_ignored and epsilon_both, but the second also
                    // expects a failure and is excluded. One entry remains and four count as
                    // filtered out.
                    o.exclude_should_fail = true;
                    o.ignored_mode = runner::IgnoredMode::Only;
                  }),
                  {{"beta_ignored", false, EntryForm::Check}}}),
    [](const testing::TestParamInfo<MixedCase>& info) { return info.param.label; });

TEST(RunSteps, BenchmarksRunAsChecksUnlessBenchRequested) {
  RunOptions plain;
  auto selection = runner::select_checks(plain, kMixed);
  // This changes the entries in place and must come before the split, which sorts them by form.
  // After it, delta_bench has the form BenchmarkAsCheck and lands among the checks.
  runner::benchmarks_as_checks(plain, selection.entries);
  auto parts = runner::split_checks_and_benchmarks(selection.entries);
  EXPECT_EQ(names(parts.checks),
            (std::vector<std::string>{"alpha_plain", "beta_ignored", "gamma_should_fail",
                                      "delta_bench", "epsilon_both"}));
  // Index 3 is delta_bench: the conversion leaves it at its table position.
  EXPECT_EQ(parts.checks[3].form, EntryForm::BenchmarkAsCheck);
  EXPECT_TRUE(parts.benchmarks.empty());

  RunOptions bench;
  // With benchmarks requested, the same call leaves the forms alone, so the split puts delta_bench
  // in the other list.
  bench.run_benchmarks = true;
  selection = runner::select_checks(bench, kMixed);
  runner::benchmarks_as_checks(bench, selection.entries);
  parts = runner::split_checks_and_benchmarks(selection.entries);
  EXPECT_EQ(names(parts.checks), (std::vector<std::string>{"alpha_plain", "beta_ignored",
                                                           "gamma_should_fail", "epsilon_both"}));
  EXPECT_EQ(names(parts.benchmarks), (std::vector<std::string>{"delta_bench"}));
}

TEST(RunSteps, PlanShufflesOnlyTheChecksWithTheSeed) {
  RunOptions options;
  options.run_benchmarks = true;
  options.shuffle_seed = 42;
  options.name_filters = {"a"};  // every name but epsilon_both has an "a"
  const auto plan = runner::plan_run(options, kMixed);
  EXPECT_EQ(plan.shuffle_seed, 42u);
  EXPECT_EQ(plan.filtered_out, 1u);
  EXPECT_EQ(names(plan.parts.benchmarks), (std::vector<std::string>{"delta_bench"}));
  // Rebuilds the expected order by hand. The filter leaves alpha, beta, gamma and delta, so index
  // 3 is the benchmark. It is removed before the shuffle because the plan shuffles a list that no
  // longer holds it, and a list of another length could come out differently.
  auto expected = runner::select_checks(options, kMixed).entries;
  expected.erase(expected.begin() + 3);
  runner::shuffle_checks(42, expected);
  EXPECT_EQ(names(plan.parts.checks), names(expected));
}

TEST(KindWord, TestOrBenchmark) {
  EXPECT_EQ(runner::kind_word(EntryForm::Check), "test");
  // A benchmark that runs as a check is reported as a test.
  EXPECT_EQ(runner::kind_word(EntryForm::BenchmarkAsCheck), "test");
  EXPECT_EQ(runner::kind_word(EntryForm::Benchmark), "benchmark");
}

TEST(ShuffleSeed, GivenSeedClockOrNone) {
  RunOptions options;
  EXPECT_FALSE(runner::shuffle_seed_of_run(options).has_value());
  // Zero is a real seed and not a sign for "none". The shuffle switch is still off here, so a
  // given seed is enough to get a seeded run.
  options.shuffle_seed = 0;
  EXPECT_EQ(runner::shuffle_seed_of_run(options), 0u);
  // The given seed has to be removed first, otherwise it would be returned and the clock never
  // consulted.
  options.shuffle_seed.reset();
  options.shuffle = true;
  const auto seed = runner::shuffle_seed_of_run(options);
  // The next check dereferences the optional, so an empty one must stop the test here.
  ASSERT_TRUE(seed.has_value());
  // Nanoseconds since 1970: after 2020-01-01 for any machine running this.
  EXPECT_GT(*seed, 1'577'836'800'000'000'000u);
  // With shuffle on as well, the given seed wins over the clock.
  options.shuffle_seed = 5;
  EXPECT_EQ(runner::shuffle_seed_of_run(options), 5u);
}

struct ShuffleCase {
  std::uint64_t seed;
  std::vector<std::string> order;
};

class SuiteShuffle : public testing::TestWithParam<ShuffleCase> {};

TEST_P(SuiteShuffle, GivesTheKnownOrder) {
  auto entries = runner::select_checks({}, kSuite).entries;
  runner::shuffle_checks(GetParam().seed, entries);
  EXPECT_EQ(names(entries), GetParam().order);
  // Shuffling is a function of seed and names: again from table order, same result.
  auto again = runner::select_checks({}, kSuite).entries;
  // The shuffle works in place, so repeating it needs a newly selected list; shuffling the first
  // one again would start from a different order.
  runner::shuffle_checks(GetParam().seed, again);
  EXPECT_EQ(names(again), GetParam().order);
}

// These orders are pinned: a change in the hash or the shuffle that moves a name for one of these
// seeds fails here. Seed 0 also reorders the table, moving the stdin check ahead of the positional
// one.
INSTANTIATE_TEST_SUITE_P(Seeds, SuiteShuffle,
                         testing::Values(ShuffleCase{0, {kMessage, kStdin, kPositional}},
                                         ShuffleCase{1, {kStdin, kMessage, kPositional}},
                                         ShuffleCase{42, {kStdin, kPositional, kMessage}}));

// Lists of one and of no entries are the edge cases, with nothing to swap; they must come back
// unchanged.
TEST(Shuffle, SingleAndEmptySelections) {
  RunOptions options;
  options.name_filters = {"stdin"};
  auto one = runner::select_checks(options, kSuite).entries;
  runner::shuffle_checks(42, one);
  EXPECT_EQ(names(one), (std::vector<std::string>{kStdin}));
  std::vector<SelectedEntry> none;
  runner::shuffle_checks(42, none);
  EXPECT_TRUE(none.empty());
}

// The reference vectors of the 2-4 variant (key 00..0f, message 00..n-1)
// check the shared rounds, message padding and finalisation.
TEST(SipHash, ReferenceVectorsOfTheTwoFourVariant) {
  const std::uint64_t expected[] = {
      0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
      0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
      0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL,
  };
  // The sixteen key bytes are read as two little-endian words, so bytes 00 to 07 become
  // 0x0706050403020100.
  const runner::SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  // Each round hashes the message and then appends a byte equal to its current length: empty, then
  // 00, then 00 01, up to nine bytes. Lengths 7, 8 and 9 lie on both sides of a full eight-byte
  // word.
  for (std::uint64_t want : expected) {
    EXPECT_EQ(runner::siphash(2, 4, key, message), want) << "length " << message.size();
    message.push_back(static_cast<char>(message.size()));
  }
  // Fifteen bytes make one full word and a tail of seven, the longest tail possible. They are
  // appended one by one because the first is zero, which would end a C string.
  std::string fifteen;
  for (char c = 0; c < 15; ++c) fifteen.push_back(c);
  EXPECT_EQ(runner::siphash(2, 4, key, fifteen), 0xa129ca6149be45e5ULL);
}

}  // namespace
