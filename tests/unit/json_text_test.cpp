// Text from outside as the programs print it: in JSON strings, always valid
// UTF-8, and on plain lines, unable to start a line or drive the terminal.
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <cmath>
#include <limits>
#include <string>

#include "support/comma_locale.h"

namespace kyt {
namespace {

// Compares the exact bytes that JsonString, PlainText and JsonNumber return with the bytes written
// in tables. Each suite runs one parameterized body once per table row, so a new case needs only a
// new row. JsonCase serves both string suites, which have different expectations for similar
// input: JSON text is quoted and always valid UTF-8, while plain text is unquoted and shows bad
// bytes as hex. A row's name becomes the suffix of the test's name as well as its printed form.
struct JsonCase {
  const char* name;
  std::string in;
  std::string out;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// JsonCase.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonStrings : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonStrings, AreEscapedAndAlwaysValidUtf8) {
  EXPECT_EQ(JsonString(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonStrings,
    ::testing::Values(
        JsonCase{"Plain", "abc", "\"abc\""},
        JsonCase{"Empty", "", "\"\""},
        JsonCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        JsonCase{"LineEnds", "x\r\n\t", "\"x\\r\\n\\t\""},
        JsonCase{"ControlAndDelete", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        JsonCase{"NulInside", std::string("a\0b", 3), "\"a\\u0000b\""},
        JsonCase{"ChinesePassesThrough", "\xE5\x8D\x87\xE7\xBA\xA7", "\"\xE5\x8D\x87\xE7\xBA\xA7\""},
        JsonCase{"FourByteCharacter", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        JsonCase{"LoneContinuationByte", "a\x80z", "\"a\\ufffdz\""},
        JsonCase{"CutSequence", "a\xE5\x8D", "\"a\\ufffd\\ufffd\""},
        JsonCase{"OverlongSlash", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
        JsonCase{"Surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        JsonCase{"PastU10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixture of its own keeps these rows from running through the JsonString test, though the row
// type is the same.
class PlainStrings : public ::testing::TestWithParam<JsonCase> {};

// A name from outside printed on a plain line can neither start a new line
// nor drive the terminal.
TEST_P(PlainStrings, HaveTheirControlCharactersEscaped) {
  EXPECT_EQ(PlainText(GetParam().in), GetParam().out);
}

// Bytes C2 80 to C2 9F encode the C1 controls U+0080 to U+009F, so the rows test both ends and C2
// A0, the first character past them, which is kept. The literal is split before "2J" because a hex
// escape would take the 2 as another digit. Backslashes stay single, so the output can't be
// decoded back unambiguously.
INSTANTIATE_TEST_SUITE_P(
    Plain, PlainStrings,
    ::testing::Values(
        JsonCase{"Plain", "ttyACM0(/dev/ttyACM0)", "ttyACM0(/dev/ttyACM0)"},
        JsonCase{"ForgedLine", "x\n[00-00-00-000] ok\r", "x\\n[00-00-00-000] ok\\r"},
        JsonCase{"TabAndEscape", "a\tb\x1b[2J", "a\\tb\\x1b[2J"},
        JsonCase{"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        JsonCase{"BackslashAndQuotesKept", "C:\\x \"y\"", "C:\\x \"y\""},
        JsonCase{"ChinesePassesThrough", "\xE5\x8D\x87\xE7\xBA\xA7", "\xE5\x8D\x87\xE7\xBA\xA7"},
        JsonCase{"C1ControlEscaped", "a\xC2\x9B" "2J", "a\\xc2\\x9b2J"},
        JsonCase{"FirstC1ControlEscaped", "a\xC2\x80z", "a\\xc2\\x80z"},
        JsonCase{"LastC1ControlEscaped", "a\xC2\x9Fz", "a\\xc2\\x9fz"},
        JsonCase{"NoBreakSpaceKept", "a\xC2\xA0z", "a\xC2\xA0z"},
        JsonCase{"InvalidUtf8Escaped", "a\x80\xFFz", "a\\x80\\xffz"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
  const char* name;
  double value;
  int decimals;
  std::string out;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class JsonNumbers : public ::testing::TestWithParam<NumberCase> {};

// Under a locale with a decimal comma, as the window runs: the bytes are
// those of the C locale all the same.
TEST_P(JsonNumbers, AreWrittenWithAPointWhateverTheLocale) {
  // The named object lasts until the body ends, so it still exists when JsonNumber runs; a missing
  // locale fails the test instead of letting it pass under a decimal point.
  const test::CommaLocale locale;
  ASSERT_TRUE(locale.active()) << test::CommaLocale::Missing();
  EXPECT_EQ(JsonNumber(GetParam().value, GetParam().decimals), GetParam().out);
}

// 9830.5 is exact in binary and lies halfway, so it goes to the even 9830, while 9830.6 goes up to
// 9831. JSON has no number for NaN or infinity, hence null.
INSTANTIATE_TEST_SUITE_P(
    Json, JsonNumbers,
    ::testing::Values(NumberCase{"Milliseconds", 0.01, 3, "0.010"},
                      NumberCase{"WholeRateRounded", 9830.5, 0, "9830"},
                      NumberCase{"RateRoundedUp", 9830.6, 0, "9831"},
                      NumberCase{"LargeWithoutGrouping", 123456789.25, 2, "123456789.25"},
                      NumberCase{"Zero", 0.0, 6, "0.000000"},
                      NumberCase{"Negative", -1.5, 1, "-1.5"},
                      NumberCase{"NotANumberIsNull", std::nan(""), 3, "null"},
                      NumberCase{"InfinityIsNull", std::numeric_limits<double>::infinity(), 0, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kyt
