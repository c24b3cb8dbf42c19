// What kytflash prints besides the log lines: JSON strings and the progress
// line with its pacing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/json_text.h"
#include "cli/progress_meter.h"

namespace kyt::cli {
namespace {

// One shape of case serves both suites below, for JsonString and for PlainText. The texts are
// std::string because some inputs hold a NUL byte.
struct JsonCase {
  const char* name;
  std::string in;
  std::string out;
};
// gtest describes a failed case through this, so its report shows the name of the case and not raw
// control bytes.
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

class PlainStrings : public ::testing::TestWithParam<JsonCase> {};

// A name from outside printed on a plain line can neither start a new line
// nor drive the terminal.
TEST_P(PlainStrings, HaveTheirControlCharactersEscaped) {
  EXPECT_EQ(PlainText(GetParam().in), GetParam().out);
}

// Here an invalid byte is shown as \x and two hex digits, not replaced, and backslashes and quotes
// pass unchanged. C2 9B is U+009B, a C1 control, and is escaped byte by byte; C2 A0 is U+00A0,
// just past that range, and stays. The literal is split before 2J because the hex escape would
// otherwise take the 2 as one more digit.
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
        JsonCase{"NoBreakSpaceKept", "a\xC2\xA0z", "a\xC2\xA0z"},
        JsonCase{"InvalidUtf8Escaped", "a\x80\xFFz", "a\\x80\\xffz"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Format, RatesAndDurations) {
  EXPECT_EQ(FormatRate(0), "0 B/s");
  EXPECT_EQ(FormatRate(1000), "1000 B/s");
  EXPECT_EQ(FormatRate(1536), "1.5 KiB/s");
  EXPECT_EQ(FormatRate(3 * 1024 * 1024), "3.0 MiB/s");
  EXPECT_EQ(FormatDuration(0), "0:00");
  EXPECT_EQ(FormatDuration(6.4), "0:06");
  EXPECT_EQ(FormatDuration(754), "12:34");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
  // A negative time is shown as zero, without a minus sign.
  EXPECT_EQ(FormatDuration(-5), "0:00");
}

TEST(ProgressMeter, MeasuresRateAndTimeLeftFromTheFirstUpdate) {
  ProgressMeter m(10'000);
  m.Update(0, 100.0);
  EXPECT_EQ(m.bytesPerSecond(), 0);
  EXPECT_FALSE(m.secondsLeft().has_value());
  m.Update(2'500, 102.0);
  EXPECT_EQ(m.percent(), 25u);
  EXPECT_DOUBLE_EQ(m.bytesPerSecond(), 1250);
  ASSERT_TRUE(m.secondsLeft().has_value());
  EXPECT_DOUBLE_EQ(*m.secondsLeft(), 6);
  // The percentage is padded to three places, so 25% and 100% take the same width. 1250 / 1024 =
  // 1.22 is printed as 1.2 KiB/s.
  EXPECT_EQ(m.Line(), " 25%  2500/10000 bytes  1.2 KiB/s  0:06 left");
}

TEST(ProgressMeter, BytesNeverGoBackNorPastTheTotal) {
  ProgressMeter m(1000);
  m.Update(600, 1);
  m.Update(400, 2);  // a request the device asks again
  EXPECT_EQ(m.bytes(), 600u);
  m.Update(5000, 3);  // the last request reaches past the end
  EXPECT_EQ(m.bytes(), 1000u);
  EXPECT_EQ(m.percent(), 100u);
  // Once the total is reached, the line gives the whole time instead of the time left: 3 - 1 = 2
  // s.
  EXPECT_EQ(m.Line(), "100%  1000/1000 bytes  500 B/s  0:02 total");
}

TEST(ProgressMeter, RedrawsAtMostTenTimesASecondAndOnceAtTheEnd) {
  ProgressMeter m(1000);
  m.Update(10, 0.0);
  EXPECT_TRUE(m.TakeRedraw(0.0));
  m.Update(20, 0.05);
  EXPECT_FALSE(m.TakeRedraw(0.05));
  m.Update(30, 0.11);
  EXPECT_TRUE(m.TakeRedraw(0.11));
  m.Update(1000, 0.12);  // finished: shown at once, however soon
  EXPECT_TRUE(m.TakeRedraw(0.12));
  // The finished state is handed out once. A later call gets nothing, even though the pacing
  // interval has long passed.
  EXPECT_FALSE(m.TakeRedraw(5.0));
}

TEST(ProgressMeter, PlainOutputGetsOneLinePerTenth) {
  ProgressMeter m(1000);
  int lines = 0;
  for (uint64_t b = 0; b <= 1000; b += 7) {
    m.Update(b, static_cast<double>(b));
    if (m.TakeNewTenth()) ++lines;
  }
  m.Update(1000, 2000);
  if (m.TakeNewTenth()) ++lines;
  // The loop stops at 994 bytes and the update to 1000 brings the tenth line, so the start at 0
  // bytes gets none.
  EXPECT_EQ(lines, 10);
}

}  // namespace
}  // namespace kyt::cli
