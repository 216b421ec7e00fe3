/*
 * Prints the checks and benchmarks that the options select and counts them by kind on the way.
 * Each entry goes to standard output first and then to the optional log, and the counts feed a
 * closing line whose shape depends on the format. A failed step returns at once, leaving what was
 * already written in place.
 */
#include "listing.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "json_report.hpp"
#include "log_file.hpp"
#include "platform/console.hpp"
#include "selection.hpp"

namespace runner {

namespace {

std::string counted(std::uint64_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

}  // namespace

platform::Result<void> list_checks(const RunOptions& options, CheckTable table) {
  std::optional<LogFile> log;
  // The log is created before any output, so a path that cannot be opened leaves standard output
  // untouched.
  if (options.log_path) {
    INTAKE_ASSIGN_OR_RETURN(auto created, LogFile::create(*options.log_path));
    log.emplace(std::move(created));
  }
  const bool json = options.format == OutputFormat::Json;
  if (json) {
    INTAKE_TRY(platform::write_stdout(json_discovery_line()));
  }

  std::uint64_t checks = 0;
  std::uint64_t benchmarks = 0;
  std::uint64_t ignored = 0;
  for (const SelectedEntry& entry : select_checks(options, table).entries) {
    const std::string_view kind = kind_word(entry.form);
    ++(entry.form == EntryForm::Benchmark ? benchmarks : checks);
    if (entry.ignored) ++ignored;
    const std::string line =
        json ? json_discovered_line(*entry.descriptor, kind, entry.ignored)
             : std::string(entry.descriptor->name) + ": " + std::string(kind) + "\n";
    INTAKE_TRY(platform::write_stdout(line));
    if (log) {
      INTAKE_TRY(log->write_listed(kind, entry.descriptor->name));
    }
  }

  std::string end;
  switch (options.format) {
    case OutputFormat::Json:
      end = json_completed_line(checks, benchmarks, ignored);
      break;
    case OutputFormat::Terse:
      break;
    case OutputFormat::Pretty:
    case OutputFormat::Junit:
      // With 2 tests and 1 benchmark this gives an empty line and `2 tests, 1 benchmark`; with
      // nothing selected, `0 tests, 0 benchmarks` and no empty line. The junit format is listed as
      // text too.
      if (checks + benchmarks > 0) end = "\n";
      end += counted(checks, "test") + ", " + counted(benchmarks, "benchmark") + "\n";
      break;
  }
  if (end.empty()) return {};
  return platform::write_stdout(end);
}

}  // namespace runner
