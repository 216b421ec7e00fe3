// The run log file of --logfile: one line per finished or listed check.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "report_form.hpp"
#include "run_state.hpp"

namespace runner {

class LogFile {
 public:
  // Creates the file, or empties an existing one.
  static platform::Result<LogFile> create(const std::string& path);

  // "{word} {name}[ <{t}s>]\n" for a finished check; ignored checks carry no time.
  platform::Result<void> write_result(const CompletedCheck& check);
  // "{kind} {name}\n" for a listed check.
  platform::Result<void> write_listed(std::string_view kind, std::string_view name);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  explicit LogFile(std::FILE* file) : file_(file) {}
  platform::Result<void> write(std::string_view line);
  std::unique_ptr<std::FILE, Closer> file_;
};

// The log as a report form: a line for each finished check and for each
// listed check, nothing else. Where its lines go among the chosen form's is
// the composition's order (also_report_to).
std::unique_ptr<ReportForm> log_file_form(LogFile log);

}  // namespace runner
