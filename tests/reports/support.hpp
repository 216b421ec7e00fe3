// Drives a report form the way a serial run does, with hand-built results,
// and records every write the form makes; scratch files for the log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "runner/src/report_form.hpp"
#include "runner/src/run_state.hpp"

namespace reports_test {

// One string per write.
struct WriteLog {
  std::vector<std::string> writes;

  std::string joined() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }
};

inline runner::ReportWriter recording_writer(WriteLog& log) {
  return [&log](std::string_view bytes) -> platform::Result<void> {
    log.writes.emplace_back(bytes);
    return {};
  };
}

struct RunShape {
  std::uint64_t selected_total = 0;  // defaults to the number of results
  std::uint64_t filtered_out = 0;
  std::chrono::nanoseconds run_elapsed{0};

  RunShape& with_selected_total(std::uint64_t n) {
    selected_total = n;
    return *this;
  }
  RunShape& with_filtered_out(std::uint64_t n) {
    filtered_out = n;
    return *this;
  }
  RunShape& with_run_elapsed(std::chrono::nanoseconds d) {
    run_elapsed = d;
    return *this;
  }
};

// run begins; per result: handed to a worker, finished; run ends. Stops at
// the first failed write, as the engine does.
inline platform::Result<bool> drive_serial_run(runner::ReportForm& form,
                                               std::span<const runner::CompletedCheck> results,
                                               RunShape shape = {}) {
  runner::RunState state;
  state.selected_total = shape.selected_total != 0 ? shape.selected_total : results.size();
  state.filtered_out = shape.filtered_out;
  INTAKE_TRY(form.run_begins(state.selected_total, std::nullopt));
  for (const runner::CompletedCheck& result : results) {
    INTAKE_TRY(form.check_handed_to_worker(*result.descriptor));
    INTAKE_TRY(form.check_finished(result, state));
    runner::record_result(state, runner::CompletedCheck(result));
  }
  state.run_elapsed = shape.run_elapsed;
  INTAKE_TRY(form.run_ends(state));
  return runner::run_passed(state);
}

inline void no_op_check() {}

// A path in the temporary directory that no other test run uses.
inline std::filesystem::path scratch_path(const std::string& stem) {
  std::random_device random;
  return std::filesystem::temp_directory_path() /
         (stem + "_" + std::to_string(random()) + std::to_string(random()) + ".log");
}

inline std::string file_content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace reports_test
