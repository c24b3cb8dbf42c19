// The core's texts in both languages, and the choice of language.
#include "base/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "firmware/image_loader.h"
#include "support/hex_builder.h"
#include "support/recording_log.h"

namespace kyt {
namespace {

// Restores the program's own language after each test.
class MessagesTest : public ::testing::Test {
 protected:
  void TearDown() override { SetLanguage(Language::kChinese); }
};

std::string TextIn(Language language, Msg msg) {
  SetLanguage(language);
  return Text(msg);
}

// The printf conversions of a text, in order ("%zu", ...); "%%" is none.
std::vector<std::string> Conversions(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    const std::size_t end = text.find_first_of("diouxXcsp%", i + 1);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(i));
      break;
    }
    if (text[end] != '%') out.emplace_back(text.substr(i, end + 1 - i));
    i = end;
  }
  return out;
}

TEST_F(MessagesTest, ChineseUntilSet) {
  EXPECT_STREQ(Text(Msg::kUpgradeOk), "升级成功");
}

TEST_F(MessagesTest, EveryMessageHasAnEnglishTextOfItsOwn) {
  for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
    const auto msg = static_cast<Msg>(i);
    SCOPED_TRACE(TextIn(Language::kChinese, msg));
    const std::string chinese = TextIn(Language::kChinese, msg);
    const std::string english = TextIn(Language::kEnglish, msg);
    EXPECT_FALSE(chinese.empty());
    EXPECT_NE(english, chinese);
    for (const char c : english) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << english;
  }
}

TEST_F(MessagesTest, BothLanguagesTakeTheSameNumbers) {
  for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
    const auto msg = static_cast<Msg>(i);
    const std::string chinese = TextIn(Language::kChinese, msg);
    SCOPED_TRACE(chinese);
    EXPECT_EQ(Conversions(chinese), Conversions(TextIn(Language::kEnglish, msg)));
    for (const std::string& c : Conversions(chinese)) EXPECT_TRUE(c == "%zu" || c == "%08zX") << c;
  }
}

TEST_F(MessagesTest, LanguageForLocale) {
  struct Case {
    const char* locale;
    Language language;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", Language::kChinese},
      {"zh_TW", Language::kChinese},
      {"zh", Language::kChinese},
      {"C", Language::kChinese},
      {"C.UTF-8", Language::kChinese},
      {"POSIX", Language::kChinese},
      {"", Language::kChinese},
      {"en_US.UTF-8", Language::kEnglish},
      {"en", Language::kEnglish},
      {"de_DE@euro", Language::kEnglish},
      {"ja_JP.UTF-8", Language::kEnglish},
      {"zu_ZA", Language::kEnglish},
      // Windows' names of user interface languages.
      {"zh-CN", Language::kChinese},
      {"zh-Hant-TW", Language::kChinese},
      {"en-US", Language::kEnglish},
      {"de-DE", Language::kEnglish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(LanguageForLocale(c.locale), c.language);
  }
}

TEST_F(MessagesTest, LoaderLogsInTheChosenLanguage) {
  test::LogFixture fx;
  FirmwareLoader loader{fx.log};
  SetLanguage(Language::kEnglish);
  ASSERT_EQ(loader.LoadFirmwareText(test::HexFile(0x08020000, test::PatternBytes(16)), "fw.hex"),
            LoadResult::kOk);
  EXPECT_EQ(fx.sink.Texts(), (std::vector<std::string>{
                                 "Base address of the HEX file:0x08020000\r\n", "HEX file decoded",
                                 "No bootloader version found", "No APP version found",
                                 "BIN file after conversion: fw.hex.bin,16Byte"}));
}

}  // namespace
}  // namespace kyt
