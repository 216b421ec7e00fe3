#include "listing.hpp"

#include <memory>
#include <utility>

#include "log_file.hpp"
#include "report_form.hpp"
#include "selection.hpp"

namespace runner {

platform::Result<void> list_checks(const RunOptions& options, CheckTable table) {
  std::optional<LogFile> log;
  if (options.log_path) {
    INTAKE_ASSIGN_OR_RETURN(auto created, LogFile::create(*options.log_path));
    log.emplace(std::move(created));
  }
  std::unique_ptr<ReportForm> form = options.format->make(form_settings(options, false));
  // A listed check's log line follows the form's.
  if (log) form = also_report_to(std::move(form), log_file_form(*std::move(log)));

  INTAKE_TRY(form->listing_begins());
  ListingCounts counts;
  for (const SelectedEntry& entry : select_checks(options, table).entries) {
    ++(entry.form == EntryForm::Benchmark ? counts.benchmarks : counts.checks);
    if (entry.ignored) ++counts.ignored;
    INTAKE_TRY(form->check_listed(*entry.descriptor, kind_word(entry.form), entry.ignored));
  }
  return form->listing_ends(counts);
}

}  // namespace runner
