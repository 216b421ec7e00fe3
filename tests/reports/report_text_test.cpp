/*
 * Pins down the exact text that the report helpers produce for durations, JSON strings, CDATA
 * sections and XML attributes. Each helper has a table of inputs and expected outputs, fed one row
 * at a time through a parameterised test; the three escaping tables share one row type. Durations
 * are also swept over many magnitudes in a loop that parses the text back into a double. The tests
 * share no mutable state, so they can run in any order.
 */
#include "runner/src/report_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// One duration with both of its renderings: text is what seconds_text must return, log_text what
// log_seconds_text must return. They part ways on small values: 100 ns is "0.0000001" in the first
// and "0.000s" in the second.
struct SecondsCase {
  nanoseconds duration;
  std::string text;
  std::string log_text;
};

class SecondsFormat : public testing::TestWithParam<SecondsCase> {};

// Both helpers get the same duration, so a row also shows where rounding separates them:
// 999'999'999 ns stays "0.999999999" in the shortest form but rounds up to "1.000s" at three
// decimals.
TEST_P(SecondsFormat, WritesShortestPositionalAndThreeDecimals) {
  EXPECT_EQ(runner::seconds_text(GetParam().duration), GetParam().text);
  EXPECT_EQ(runner::log_seconds_text(GetParam().duration), GetParam().log_text);
}

// The long rows show the limit of a double. 123456789.123456789 s shortens to
// "123456789.12345679", because those digits already read back to the same double, and the largest
// 64-bit count ends in ".854776" for the same reason.
INSTANTIATE_TEST_SUITE_P(
    Durations, SecondsFormat,
    testing::Values(SecondsCase{nanoseconds(0), "0", "0.000s"},
                    SecondsCase{milliseconds(2500), "2.5", "2.500s"},
                    SecondsCase{nanoseconds(100), "0.0000001", "0.000s"},
                    SecondsCase{nanoseconds(1), "0.000000001", "0.000s"},
                    SecondsCase{seconds(1), "1", "1.000s"},
                    SecondsCase{seconds(60), "60", "60.000s"},
                    SecondsCase{milliseconds(42), "0.042", "0.042s"},
                    SecondsCase{milliseconds(12340), "12.34", "12.340s"},
                    SecondsCase{nanoseconds(999'999'999), "0.999999999", "1.000s"},
                    SecondsCase{nanoseconds(1'000'000'001), "1.000000001", "1.000s"},
                    SecondsCase{seconds(123456789) + nanoseconds(123456789), "123456789.12345679",
                                "123456789.123s"},
                    SecondsCase{seconds(100'000'000), "100000000", "100000000.000s"},
                    SecondsCase{nanoseconds(std::numeric_limits<std::int64_t>::max()),
                                "9223372036.854776", "9223372036.855s"}));

// Over a spread of magnitudes: never an exponent, never a trailing zero
// after the point, and the text reads back to exactly the same double.
TEST(SecondsFormatProperty, ReadsBackExactlyWithoutExponentOrTrailingZero) {
  // Steps through 1, 10, 73, 514, 3601 and so on, about sevenfold each time, so the digits vary
  // along with the magnitude. Stopping below max / 7 keeps count * 7 + 3 within 64 bits; signed
  // overflow would be undefined behaviour.
  for (std::int64_t count = 1; count > 0 && count < std::numeric_limits<std::int64_t>::max() / 7;
       count = count * 7 + 3) {
    const nanoseconds duration(count);
    const std::string text = runner::seconds_text(duration);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find_first_of("eE+"), std::string::npos);
    // Restricted to texts with a point, because a whole number such as "60" may rightly end in
    // zero.
    if (text.find('.') != std::string::npos) {
      EXPECT_NE(text.back(), '0');
    }
    EXPECT_NE(text.back(), '.');
    double read_back = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), read_back);
    // The parse has to consume the whole text. This is an ASSERT because read_back means nothing
    // if the parser stopped early.
    ASSERT_EQ(parsed.ptr, text.data() + text.size());
    // Whole seconds and the remainder are converted separately and then added. Converting a count
    // above 2^53 in one go could already round it, and the exact comparison below allows no
    // difference. For 3601 ns this is 0 + 3601 / 1e9.
    const double expected = static_cast<double>(count / 1'000'000'000) +
                            static_cast<double>(count % 1'000'000'000) / 1e9;
    EXPECT_EQ(read_back, expected);
  }
}

// Input and expected output for the JSON, CDATA and attribute tables alike; what "escaped" means
// depends on the helper under test.
struct EscapeCase {
  std::string text;
  std::string escaped;
};

class JsonEscaping : public testing::TestWithParam<EscapeCase> {};

// The quote, the backslash, bytes below 0x20 and 0x7f are rewritten. Bytes from 0x80 up pass
// through untouched, even when they are not valid UTF-8, as the "\x80\xFF" row shows.
TEST_P(JsonEscaping, EscapesByteByByte) {
  EXPECT_EQ(runner::json_escaped(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonEscaping,
    testing::Values(EscapeCase{"\"", "\\\""}, EscapeCase{"\\", "\\\\"}, EscapeCase{"\b", "\\b"},
                    EscapeCase{"\t", "\\t"}, EscapeCase{"\n", "\\n"}, EscapeCase{"\f", "\\f"},
                    EscapeCase{"\r", "\\r"}, EscapeCase{std::string(1, '\0'), "\\u0000"},
                    EscapeCase{"\x01", "\\u0001"}, EscapeCase{"\x0b", "\\u000b"},
                    EscapeCase{"\x0e", "\\u000e"}, EscapeCase{"\x1b", "\\u001b"},
                    EscapeCase{"\x1f", "\\u001f"}, EscapeCase{"\x7f", "\\u007f"},
                    EscapeCase{"/", "/"}, EscapeCase{" ~", " ~"},
                    EscapeCase{"\xC3\xA9", "\xC3\xA9"}, EscapeCase{"\xE2\x82\xAC", "\xE2\x82\xAC"},
                    EscapeCase{"\x80\xFF", "\x80\xFF"},
                    EscapeCase{"tests\\new_alarm_intake.cpp", "tests\\\\new_alarm_intake.cpp"},
                    EscapeCase{"say \"hi\"\tthen\x1b[0m\x7f\xC3\xA9\n",
                               "say \\\"hi\\\"\\tthen\\u001b[0m\\u007f\xC3\xA9\\n"}));

class CdataForm : public testing::TestWithParam<EscapeCase> {};

// A section cannot contain "]]>", so the text is cut between "]]" and ">" and continues in a new
// section; "<?" is cut after "<" in the same way. Line feeds stand between sections as &#xA;.
TEST_P(CdataForm, SplitsSectionsAtTerminatorsAndLineFeeds) {
  EXPECT_EQ(runner::cdata_form(GetParam().text), GetParam().escaped);
}

// Adjacent line feeds get no empty section between them, but a text that starts or ends with one
// still opens or closes with an empty section: "x\n" ends in "<![CDATA[]]>". A control picture is
// E2 90 followed by 0x80 plus the control's value, so 0x1b gives E2 90 9B. A picture already in
// the text is left alone, so the mapping cannot be reversed.
INSTANTIATE_TEST_SUITE_P(
    Texts, CdataForm,
    testing::Values(EscapeCase{"x", "<![CDATA[x]]>"},
                    EscapeCase{"x\n", "<![CDATA[x]]>&#xA;<![CDATA[]]>"},
                    EscapeCase{"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
                    EscapeCase{"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
                    EscapeCase{"<?x", "<![CDATA[<]]><![CDATA[?x]]>"},
                    EscapeCase{"A\nB\n", "<![CDATA[A]]>&#xA;<![CDATA[B]]>&#xA;<![CDATA[]]>"},
                    EscapeCase{"\nx", "<![CDATA[]]>&#xA;<![CDATA[x]]>"},
                    EscapeCase{"]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
                    EscapeCase{"a\r\nb", "<![CDATA[a\r]]>&#xA;<![CDATA[b]]>"},
                    EscapeCase{"<![CDATA[]]>", "<![CDATA[<![CDATA[]]]]><![CDATA[>]]>"},
                    // The text's own section start stays text before a line feed.
                    EscapeCase{"<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
                    EscapeCase{"\n\n\n", "<![CDATA[]]>&#xA;&#xA;&#xA;<![CDATA[]]>"},
                    EscapeCase{"tab\there", "<![CDATA[tab\there]]>"},
                    EscapeCase{"\xC3\xA9\x7f", "<![CDATA[\xC3\xA9\x7f]]>"},
                    // Characters XML forbids even inside CDATA: controls as
                    // their pictures, the two noncharacters as U+FFFD.
                    EscapeCase{"esc\x1b[1m", "<![CDATA[esc\xE2\x90\x9B[1m]]>"},
                    EscapeCase{std::string("nul\0", 4), "<![CDATA[nul\xE2\x90\x80]]>"},
                    EscapeCase{"\x01\x08\x0b\x0c\x0e\x1f",
                               "<![CDATA[\xE2\x90\x81\xE2\x90\x88\xE2\x90\x8B\xE2\x90\x8C"
                               "\xE2\x90\x8E\xE2\x90\x9F]]>"},
                    EscapeCase{"\xE2\x90\x9B", "<![CDATA[\xE2\x90\x9B]]>"},
                    EscapeCase{"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD",
                               "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"}));

class XmlAttributeText : public testing::TestWithParam<EscapeCase> {};

// Line feed, carriage return and tab become character references, because an XML parser turns the
// literal characters into spaces inside an attribute. The apostrophe stays as it is, so the result
// suits attributes in double quotes.
TEST_P(XmlAttributeText, KeepsTheAttributeWellFormed) {
  EXPECT_EQ(runner::xml_attribute_text(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Texts, XmlAttributeText,
                         testing::Values(EscapeCase{"stdin_body_accepted", "stdin_body_accepted"},
                                         EscapeCase{"panicked after reporting success",
                                                    "panicked after reporting success"},
                                         EscapeCase{"a\"b<c&d>e", "a&quot;b&lt;c&amp;d&gt;e"},
                                         EscapeCase{"l1\nl2\r\tx", "l1&#xA;l2&#xD;&#x9;x"},
                                         EscapeCase{"bell\x07", "bell\xE2\x90\x87"},
                                         EscapeCase{"\x1b\xEF\xBF\xBF", "\xE2\x90\x9B\xEF\xBF\xBD"},
                                         EscapeCase{"\xC3\xA9'", "\xC3\xA9'"}));

}  // namespace
