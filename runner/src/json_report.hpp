// JSON event lines: the run report of --format json, and the discovery lines
// of --list --format json.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "report_form.hpp"
#include "runner/check.hpp"

namespace runner {

// The lines of make_json_report, each handed to `write` whole (to standard
// output in one write there).
std::unique_ptr<ReportForm> make_json_report(const FormSettings& settings, ReportWriter write);

// Listing lines, each ending in a line feed.
std::string json_discovery_line();
std::string json_discovered_line(const CheckDescriptor& check, std::string_view kind_word,
                                 bool ignored);
std::string json_completed_line(std::uint64_t tests, std::uint64_t benchmarks,
                                std::uint64_t ignored);

}  // namespace runner
