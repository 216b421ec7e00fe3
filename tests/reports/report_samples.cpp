// Writes JSON event lines and JUnit documents of runs whose checks produced
// awkward output, for standard parsers to read (check_report_samples.py).
// Usage: report_samples DIR. For each run R it writes R.jsonl and R.xml; for
// each check i, name_i.bin and output_i.bin hold its raw name and output.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "runner/src/json_report.hpp"
#include "runner/src/junit_report.hpp"
#include "support.hpp"

namespace {

using runner::CheckOutcome;
using std::chrono::milliseconds;

// Yields 33 bytes: 0x00 to 0x1f in order, then 0x7f. They are pushed one at a time because a
// string converted from a plain literal would stop at the leading NUL.
std::string every_control_byte() {
  std::string bytes;
  for (int b = 0; b < 0x20; ++b) bytes.push_back(static_cast<char>(b));
  return bytes + "\x7f";
}

// The rows in results() are matched to these entries by index, so both lists must keep the same
// order and length. The table has static storage, which lets a CompletedCheck keep a plain pointer
// into it after results() has returned.
const runner::CheckDescriptor kChecks[] = {
    runner::check("passing_with_markup", reports_test::no_op_check, "tests\\s.cpp", {1, 4}),
    runner::check("failing_with_controls", reports_test::no_op_check, "tests\\s.cpp", {2, 4}),
    runner::check("failing_after_success", reports_test::no_op_check, "tests\\s.cpp", {3, 4}),
    runner::check("ignored_one", reports_test::no_op_check, "tests\\s.cpp", {4, 4}),
    runner::check("too_slow", reports_test::no_op_check, "tests\\s.cpp", {5, 4}),
    runner::check("failing_silently", reports_test::no_op_check, "tests\\s.cpp", {6, 4}),
    runner::check("odd \"name\" <&>\t/\\", reports_test::no_op_check, "tests\\s.cpp", {7, 4},
                  runner::CheckKind::Unit),
};

// Pairs row i with kChecks[i]; an eighth row without an eighth descriptor would index past the
// table. The last row mixes well-formed multi-byte UTF-8 with an encoded surrogate, two
// noncharacters, an overlong form, a value above U+10FFFF and a sequence cut off by the end of the
// text.
std::vector<runner::CompletedCheck> results() {
  const struct {
    CheckOutcome outcome;
    std::string output;
    std::optional<std::chrono::nanoseconds> elapsed;
  } rows[] = {
      {CheckOutcome::Passed, "passing output with \"quotes\", ]]> and <?pi ?>\n", milliseconds(3)},
      {CheckOutcome::Failed,
       "\nthread 'failing_with_controls' (7) panicked at tests\\s.cpp:2:4:\n"
       "expected scheduled status; stderr=\x1b[31merror\x1b[0m: bad \xff\xfe byte\r\n" +
           every_control_byte() + "\n",
       std::nullopt},
      {CheckOutcome::FailedWithNote, "before the note ]]]]> <![CDATA[]]>\n", milliseconds(1)},
      {CheckOutcome::Ignored, "", std::nullopt},
      {CheckOutcome::TimeLimitExceeded, "slow ]]>\n", milliseconds(1000)},
      {CheckOutcome::Failed, "", std::nullopt},
      {CheckOutcome::Passed,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xED\xA0\x80 \xEF\xBF\xBE\xEF\xBF\xBF \xC0\xAF "
       "\xF4\x90\x80\x80 end\xE2\x82",
       std::nullopt},
  };
  std::vector<runner::CompletedCheck> completed;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    runner::CompletedCheck check;
    check.descriptor = &kChecks[i];
    check.outcome = rows[i].outcome;
    check.captured_output = rows[i].output;
    check.elapsed = rows[i].elapsed;
    // Row 2 alone has this outcome; its reason travels in note, apart from the captured output.
    if (check.outcome == CheckOutcome::FailedWithNote) {
      check.note = std::string(runner::kPanickedAfterSuccess);
    }
    completed.push_back(std::move(check));
  }
  return completed;
}

// Binary mode keeps "\n" from becoming "\r\n" on Windows, which would alter the raw samples. If
// the open fails, the stream is already in a failed state, so the write does nothing and the
// result is false. The flush brings out errors that buffering would still hide.
bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: report_samples DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const std::vector<runner::CompletedCheck> checks = results();
  bool ok = true;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    ok = ok && write_file(dir + "name_" + std::to_string(i) + ".bin",
                          std::string(checks[i].descriptor->name));
    ok = ok && write_file(dir + "output_" + std::to_string(i) + ".bin", checks[i].captured_output);
  }
  for (const bool show_output : {false, true}) {
    runner::FormSettings settings;
    settings.show_output = show_output;
    const std::string run = show_output ? "shown" : "hidden";
    reports_test::WriteLog json;
    auto json_form = runner::make_json_report(settings, reports_test::recording_writer(json));
    ok = ok && reports_test::drive_serial_run(*json_form, checks).has_value();
    reports_test::WriteLog junit;
    auto junit_form = runner::make_junit_report(settings, reports_test::recording_writer(junit));
    ok = ok && reports_test::drive_serial_run(*junit_form, checks).has_value();
    ok = ok && write_file(dir + run + ".jsonl", json.joined()) &&
         write_file(dir + run + ".xml", junit.joined());
  }
  std::string listing = runner::json_discovery_line();
  for (const runner::CheckDescriptor& check : kChecks) {
    listing += runner::json_discovered_line(check, "test", false);
  }
  listing += runner::json_completed_line(std::size(kChecks), 0, 0);
  ok = ok && write_file(dir + "listing.jsonl", listing);
  if (!ok) std::fprintf(stderr, "report_samples: could not write the samples to %s\n", argv[1]);
  return ok ? 0 : 1;
}
