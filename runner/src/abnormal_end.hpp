// The abnormal-end report written when a thread ends abruptly:
//   "\nthread '{thread}' ({id}) panicked at {file}:{line}:{column}:\n{message}\n"
// followed, after the first report of the process only, by a hint line naming
// the backtrace variable; or, when that variable asks for backtraces, by a
// stack backtrace of the reporting thread after every report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/check.hpp"

namespace runner {

// Backtraces are shown when this variable is set to any value other than
// "0" (an empty value included).
inline constexpr std::string_view kBacktraceVariable = "INTAKE_BACKTRACE";

bool backtraces_requested();

// Writes the report to the calling thread's capture buffer when one is
// installed, else to standard error under a process-wide lock, so that
// reports from different threads never interleave there.
void write_abnormal_end_report(std::string_view thread_name, std::uint64_t thread_id,
                               const FailureLocation& location, std::string message);

}  // namespace runner
