// kytflash's progress line: its rate, time left and pacing.
#include "cli/progress_meter.h"

#include <gtest/gtest.h>

namespace kyt::cli {
namespace {

// `seconds` on a steady clock of the test's own.
SteadyTime At(double seconds) { return SteadyTime{} + DurationOfSeconds(seconds); }

// Units change at 1024, not 1000: 1000 stays in B/s, while 1536 / 1024 gives 1.5 KiB/s. Hours
// appear when needed, 3723 s being 1:02:03, and a negative time is shown as zero.
TEST(Format, RatesAndDurations) {
  EXPECT_EQ(FormatRate(0), "0 B/s");
  EXPECT_EQ(FormatRate(1000), "1000 B/s");
  EXPECT_EQ(FormatRate(1536), "1.5 KiB/s");
  EXPECT_EQ(FormatRate(3 * 1024 * 1024), "3.0 MiB/s");
  EXPECT_EQ(FormatDuration(0), "0:00");
  EXPECT_EQ(FormatDuration(6.4), "0:06");
  EXPECT_EQ(FormatDuration(754), "12:34");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
  EXPECT_EQ(FormatDuration(-5), "0:00");
}

// The first update sets the start of the clock, so there is no rate yet. Then 2500 bytes in 2 s
// make 1250 B/s, and the 7500 left take 6 s.
TEST(ProgressMeter, MeasuresRateAndTimeLeftFromTheFirstUpdate) {
  ProgressMeter m(10'000);
  m.Update(0, At(100.0));
  EXPECT_EQ(m.bytesPerSecond(), 0);
  EXPECT_FALSE(m.secondsLeft().has_value());
  m.Update(2'500, At(102.0));
  EXPECT_EQ(m.percent(), 25u);
  EXPECT_DOUBLE_EQ(m.bytesPerSecond(), 1250);
  ASSERT_TRUE(m.secondsLeft().has_value());
  EXPECT_DOUBLE_EQ(*m.secondsLeft(), 6);
  EXPECT_EQ(m.Line(), " 25%  2500/10000 bytes  1.2 KiB/s  0:06 left");
}

TEST(ProgressMeter, BytesNeverGoBackNorPastTheTotal) {
  ProgressMeter m(1000);
  m.Update(600, At(1));
  m.Update(400, At(2));  // a request the device asks again
  EXPECT_EQ(m.bytes(), 600u);
  m.Update(5000, At(3));  // the last request reaches past the end
  EXPECT_EQ(m.bytes(), 1000u);
  EXPECT_EQ(m.percent(), 100u);
  // The rate is all 1000 bytes over the 2 s since the first update, including the 600 that update
  // brought.
  EXPECT_EQ(m.Line(), "100%  1000/1000 bytes  500 B/s  0:02 total");
}

TEST(ProgressMeter, RedrawsAtMostTenTimesASecondAndOnceAtTheEnd) {
  ProgressMeter m(1000);
  m.Update(10, At(0.0));
  EXPECT_TRUE(m.TakeRedraw(At(0.0)));
  m.Update(20, At(0.05));
  EXPECT_FALSE(m.TakeRedraw(At(0.05)));
  m.Update(30, At(0.11));
  EXPECT_TRUE(m.TakeRedraw(At(0.11)));
  m.Update(1000, At(0.12));  // finished: shown at once, however soon
  EXPECT_TRUE(m.TakeRedraw(At(0.12)));
  // Once the finished line has been taken, no wait brings another redraw.
  EXPECT_FALSE(m.TakeRedraw(At(5.0)));
}

// Steps of 7 end at 994, still in the ninth tenth, so the loop gives nine lines, none of them for
// 0. The update to 1000 adds the tenth.
TEST(ProgressMeter, PlainOutputGetsOneLinePerTenth) {
  ProgressMeter m(1000);
  int lines = 0;
  for (uint64_t b = 0; b <= 1000; b += 7) {
    m.Update(b, At(static_cast<double>(b)));
    if (m.TakeNewTenth()) ++lines;
  }
  m.Update(1000, At(2000));
  if (m.TakeNewTenth()) ++lines;
  EXPECT_EQ(lines, 10);
}

}  // namespace
}  // namespace kyt::cli
