// Text forms shared by the reports: durations in seconds,
// JSON string content, and captured output inside XML.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace runner {

// Shortest decimal that reads back to the same double, positional, without
// trailing zeros and without a point when whole: 0, 2.5, 0.0000001.
std::string seconds_text(std::chrono::nanoseconds duration);

// The same number of seconds as seconds_text, with exactly `decimals`
// digits after the point, correctly rounded from that number: 2.282 for
// 2,282,500,000 ns and 3 decimals. Every fixed-decimal time in the reports
// (console and log file) is written by this one function.
std::string fixed_seconds_text(std::chrono::nanoseconds duration, int decimals);

// Exactly three decimals and a trailing "s": 0.042s.
std::string log_seconds_text(std::chrono::nanoseconds duration);

// The content of a JSON string (without the enclosing quotes), escaped byte
// by byte; "/" and non-ASCII bytes stay as they are.
std::string json_escaped(std::string_view text);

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

}  // namespace runner
