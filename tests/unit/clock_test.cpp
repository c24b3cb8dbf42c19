// Seconds from a command line as the programs' durations, and back as the
// messages print them.
#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kyt {
namespace {

using namespace std::chrono_literals;

struct SecondsCase {
  const char* text;  // as given to --timeout
  std::chrono::nanoseconds duration;
};
void PrintTo(const SecondsCase& c, std::ostream* os) { *os << c.text; }

class Seconds : public ::testing::TestWithParam<SecondsCase> {};

// To the nearest tick, not cut short: 8.2 * 1e9 is 8199999999.999999 in
// double, and a truncating cast would make it a nanosecond less.
TEST_P(Seconds, BecomeTheNearestDurationAndPrintAsGiven) {
  const double seconds = std::strtod(GetParam().text, nullptr);
  const Duration d = DurationOfSeconds(seconds);
  EXPECT_EQ(d, GetParam().duration);
  EXPECT_EQ(SecondsOf(d), seconds);
  char printed[32];
  std::snprintf(printed, sizeof printed, "%g", SecondsOf(d));
  EXPECT_EQ(std::string(printed), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Options, Seconds,
                         ::testing::Values(SecondsCase{"1.5", 1500ms}, SecondsCase{"0.3", 300ms},
                                           SecondsCase{"0.1", 100ms}, SecondsCase{"8.2", 8200ms},
                                           SecondsCase{"1.005", 1005ms},
                                           SecondsCase{"86400", 24h}, SecondsCase{"1e-09", 1ns},
                                           SecondsCase{"0", 0ns}));

TEST(Seconds, MoreThanADurationHoldsIsTheLongest) {
  EXPECT_EQ(DurationOfSeconds(1e300), Duration::max());
  EXPECT_EQ(DurationOfSeconds(SecondsOf(Duration::max())), Duration::max());
}

}  // namespace
}  // namespace kyt
