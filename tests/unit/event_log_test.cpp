#include "base/event_log.h"

#include <gtest/gtest.h>

#include <string>

#include "base/version_text.h"
#include "support/recording_log.h"

namespace kyt {
namespace {

TEST(FormatLogLine, StampsArePaddedToFixedWidth) {
  struct Case {
    TimeOfDay t;
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, "x", "[00-00-00-000] x"},
      {{9, 5, 7, 42}, "升级成功", "[09-05-07-042] 升级成功"},
      {{23, 59, 59, 999}, "", "[23-59-59-999] "},
      {{12, 3, 4, 5}, "a\r\n", "[12-03-04-005] a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatLogLine(c.t, c.text), c.line);
  }
}

TEST(FormatLogLine, TextOfExactly240BytesIsKeptWhole) {
  const std::string text(240, 'a');
  EXPECT_EQ(FormatLogLine({}, text), "[00-00-00-000] " + text);
}

TEST(FormatLogLine, LongTextIsCutAtACharacterBoundary) {
  // 80 three-byte characters are 240 bytes; one byte more in front pushes the
  // last character across the limit.
  std::string chinese;
  // The 'x' takes byte 0 and the last character bytes 238 to 240, one past the limit. It is
  // dropped whole, leaving 1 + 79 * 3 = 238 bytes of text.
  for (int i = 0; i < 80; ++i) chinese += "固";
  const std::string line = FormatLogLine({}, "x" + chinese);
  EXPECT_EQ(line.size(), 15u + 1 + 79 * 3);
  EXPECT_EQ(line.substr(15), "x" + chinese.substr(0, 79 * 3));
  // Four-byte characters too.
  std::string emoji;
  // 61 characters are 244 bytes. The limit of 240 falls exactly between two of them, so 60 remain.
  for (int i = 0; i < 61; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(FormatLogLine({}, emoji).size(), 15u + 60 * 4);
}

TEST(CutUtf8, NeverEndsInsideACharacter) {
  const std::string s = "ab固c";  // 'a' 'b' then 3 bytes then 'c'
  EXPECT_EQ(CutUtf8(s, 2), "ab");
  // Limits 3 and 4 fall inside the character that fills bytes 2 to 4, so the cut moves back to 2.
  EXPECT_EQ(CutUtf8(s, 3), "ab");
  EXPECT_EQ(CutUtf8(s, 4), "ab");
  EXPECT_EQ(CutUtf8(s, 5), "ab固");
  EXPECT_EQ(CutUtf8(s, 100), s);
}

TEST(EventLog, AppendStampsWithTheClockAndClearEmpties) {
  test::LogFixture fx;
  fx.log.AppendLog("一");
  fx.clock.now = {0, 0, 1, 2};
  fx.log.AppendLog("two");
  EXPECT_EQ(fx.sink.rows, (std::vector<std::string>{"[12-34-56-789] 一", "[00-00-01-002] two"}));
  fx.log.ClearLog();
  EXPECT_TRUE(fx.sink.rows.empty());
  fx.log.AppendLog("");
  EXPECT_EQ(fx.sink.rows, std::vector<std::string>{"[00-00-01-002] "});
}

TEST(FormatVersion, CharacterThenThreeNumbers) {
  EXPECT_EQ(FormatVersion(0x56010203), "V1.2.3");
  EXPECT_EQ(FormatVersion(0x42FF0A00), "B255.10.0");
  // A top byte that is no printable character becomes '?', and the three numbers are still shown.
  EXPECT_EQ(FormatVersion(0x00010203), "?1.2.3");
  EXPECT_EQ(FormatVersion(0xFF010203), "?1.2.3");
  EXPECT_EQ(FormatVersion(0x7F000000), "?0.0.0");
}

}  // namespace
}  // namespace kyt
