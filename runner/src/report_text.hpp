// Text forms shared by the reports: durations in seconds,
// JSON string content, captured output inside XML, and the plain listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace runner {

// The seconds and JSON string forms are the platform's, shared with the
// suite's own JSON files.
using platform::fixed_seconds_text;
using platform::json_escaped;
using platform::log_seconds_text;
using platform::seconds_text;

// Text as a run of CDATA sections with every line feed written as &#xA;
// between them. Characters that XML 1.0 forbids anywhere, so that the
// document stays well-formed: a C0 control other than tab, line feed and
// carriage return becomes its control picture (U+2400 + the control), U+FFFE
// and U+FFFF become U+FFFD.
std::string cdata_form(std::string_view text);

// An attribute value: markup characters as entity references, tab, line feed
// and carriage return as character references, forbidden characters as in
// cdata_form.
std::string xml_attribute_text(std::string_view text);

// A listed check in the plain listing: "{name}: {kind}\n".
std::string plain_listed_line(std::string_view name, std::string_view kind_word);

// The plain listing's last lines: an empty line when anything was listed,
// then "{n} test(s), {m} benchmark(s)\n".
std::string plain_listing_summary(std::uint64_t checks, std::uint64_t benchmarks);

}  // namespace runner
