#include "listing.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/console.hpp"
#include "runner/json_report.hpp"
#include "runner/log_file.hpp"
#include "runner/selection.hpp"

namespace runner {

namespace {

std::string counted(std::uint64_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

}  // namespace

platform::Result<void> list_checks(const RunOptions& options, CheckTable table) {
  std::optional<LogFile> log;
  if (options.log_path) {
    auto created = LogFile::create(*options.log_path);
    if (!created.ok()) return created.take_error();
    log.emplace(std::move(created).value());
  }
  const bool json = options.format == OutputFormat::Json;
  if (json) {
    if (auto written = platform::write_stdout(json_discovery_line()); !written.ok()) return written;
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
    if (auto written = platform::write_stdout(line); !written.ok()) return written;
    if (log) {
      if (auto written = log->write_listed(kind, entry.descriptor->name); !written.ok()) {
        return written;
      }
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
      if (checks + benchmarks > 0) end = "\n";
      end += counted(checks, "test") + ", " + counted(benchmarks, "benchmark") + "\n";
      break;
  }
  if (end.empty()) return platform::Ok{};
  return platform::write_stdout(end);
}

}  // namespace runner
