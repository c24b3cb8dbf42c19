// The core's texts in every language, and the choice of language.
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

// Checks the message texts in three languages, the ways a language is chosen from a locale name or
// an option, and the loader's log lines in a chosen language. The catalogue tests walk the Msg
// values from 0 up to kCount, so a message added before kCount is checked without a change here.
// Conversions reduces a text to its printf conversions, which lets translations be compared by the
// arguments they take. This list drives that comparison and has to name each language once.
constexpr Language kLanguages[] = {Language::kSimplifiedChinese, Language::kEnglish, Language::kTraditionalChinese};

// The printf conversions of a text, in order ("%zu", ...); "%%" is none.
std::vector<std::string> Conversions(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // The search stops at a conversion letter or a second percent sign, passing over flags, width
    // and length: in "%08zX" it skips 0, 8 and z and ends at X. A bare percent sign in prose is
    // caught too, as "50% of" yields "% o".
    const std::size_t end = text.find_first_of("diouxXcsp%", i + 1);
    // An unfinished conversion is kept as the rest of the text, so that it shows up as a
    // difference instead of vanishing.
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(i));
      break;
    }
    if (text[end] != '%') out.emplace_back(text.substr(i, end + 1 - i));
    // Continuing after the end keeps the second sign of "%%" from being read as the start of a
    // conversion.
    i = end;
  }
  return out;
}

TEST(MessagesTest, TheProgramsOwnLanguageIsSimplifiedChinese) {
  EXPECT_EQ(kOwnLanguage, Language::kSimplifiedChinese);
  // Fails when the language count changes but the list above doesn't, which would leave a language
  // out of the comparison of conversions.
  EXPECT_EQ(kLanguageCount, std::size(kLanguages));
  EXPECT_STREQ(Text(kOwnLanguage, Msg::kUpgradeOk), "升级成功");
  EXPECT_STREQ(Text(Language::kEnglish, Msg::kUpgradeOk), "Upgrade successful");
  EXPECT_STREQ(Text(Language::kTraditionalChinese, Msg::kUpgradeOk), "升級成功");
  // The log carries its language to the texts.
  test::LogFixture traditional(Language::kTraditionalChinese);
  EXPECT_EQ(traditional.log.language(), Language::kTraditionalChinese);
  EXPECT_STREQ(traditional.log.Text(Msg::kPortFound), "找到KYT序列埠裝置");
  // A fixture made without a language logs in Simplified Chinese. The temporary lives until the
  // whole comparison is done.
  EXPECT_STREQ(test::LogFixture().log.Text(Msg::kPortFound), "找到KYT串口设备");
}

TEST(MessagesTest, EveryMessageHasAnEnglishTextOfItsOwn) {
  for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
    const auto msg = static_cast<Msg>(i);
    const std::string chinese = Text(Language::kSimplifiedChinese, msg);
    // Names the message in a failure, as the loop index isn't printed.
    SCOPED_TRACE(chinese);
    const std::string english = Text(Language::kEnglish, msg);
    EXPECT_FALSE(chinese.empty());
    // Catches an English entry that was filled with a copy of the Chinese one.
    EXPECT_NE(english, chinese);
    // Only printable ASCII passes, so line ends are refused too. A byte of a Chinese character
    // fails whether char is signed (negative) or unsigned (0x80 or more).
    for (const char c : english) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << english;
  }
}

// Traditional characters and Taiwan's words: no character that only the
// simplified script writes, and none of the mainland's words for firmware,
// device, serial port, file or information.
TEST(MessagesTest, TraditionalChineseIsWrittenInTraditionalCharactersAndTaiwansWords) {
  // Strings rather than chars, because each of these characters takes three bytes in UTF-8. A byte
  // search is exact here, since a match can't begin in the middle of a character.
  const std::vector<std::string> simplifiedOnly = {
      "设", "备", "获", "连", "开", "错", "误", "读", "写", "数", "据", "无", "应", "过", "滤", "库",
      "远", "网", "络", "执", "进", "记", "录", "属", "换", "转", "为", "链", "码", "个", "发", "线",
      "级", "断", "败", "载", "择", "当", "仓", "储", "结", "将", "确", "请", "没", "败", "项", "该",
      "务", "变", "复", "继", "续", "内", "归", "时", "实", "动", "参", "传", "启", "显"};
  // These words are spelled with characters that are valid in traditional script, so the character
  // list above would let them through.
  const std::vector<std::string> mainlandWords = {"固件", "設備", "串口", "文件", "信息", "倉庫", "克隆"};
  for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
    const auto msg = static_cast<Msg>(i);
    const std::string traditional = Text(Language::kTraditionalChinese, msg);
    SCOPED_TRACE(traditional);
    EXPECT_FALSE(traditional.empty());
    for (const std::string& c : simplifiedOnly) EXPECT_EQ(traditional.find(c), std::string::npos) << c;
    for (const std::string& w : mainlandWords) EXPECT_EQ(traditional.find(w), std::string::npos) << w;
  }
  EXPECT_STREQ(Text(Language::kTraditionalChinese, Msg::kNoDevicePort), "未找到KYT序列埠裝置");
  EXPECT_STREQ(Text(Language::kTraditionalChinese, Msg::kFetching), "正在取得最新韌體......");
}

TEST(MessagesTest, EveryLanguageTakesTheSameNumbers) {
  for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
    const auto msg = static_cast<Msg>(i);
    const std::string chinese = Text(kOwnLanguage, msg);
    SCOPED_TRACE(chinese);
    for (const Language language : kLanguages) {
      // Order counts as well as content, because printf takes its arguments by position: a
      // translation that swapped "%zu" and "%08zX" would print the address as a count.
      EXPECT_EQ(Conversions(chinese), Conversions(Text(language, msg))) << LanguageId(language);
    }
    // Both permitted forms take a size_t, so a caller can pass every argument as that one type
    // whatever the message.
    for (const std::string& c : Conversions(chinese)) EXPECT_TRUE(c == "%zu" || c == "%08zX") << c;
  }
}

TEST(MessagesTest, LanguageForLocale) {
  struct Case {
    const char* locale;
    Language language;
  };
  // The rows fix an order of precedence. A script decides before the region: "zh-Hant-SG" is
  // traditional and "zh_Hans_HK" simplified, though the regions alone would say otherwise. The
  // region matters only for Chinese, so "en-TW" is English. Names that state no language ("C",
  // "POSIX", empty) give the program's own language, and other languages give English; "zu_ZA"
  // shows that a leading z isn't enough.
  const Case cases[] = {
      {"zh_CN.UTF-8", Language::kSimplifiedChinese},
      {"zh_SG", Language::kSimplifiedChinese},
      {"zh", Language::kSimplifiedChinese},
      {"C", Language::kSimplifiedChinese},
      {"C.UTF-8", Language::kSimplifiedChinese},
      {"POSIX", Language::kSimplifiedChinese},
      {"", Language::kSimplifiedChinese},
      {"zh_TW", Language::kTraditionalChinese},
      {"zh_TW.UTF-8", Language::kTraditionalChinese},
      {"zh_HK.Big5-HKSCS", Language::kTraditionalChinese},
      {"zh_MO", Language::kTraditionalChinese},
      {"en_US.UTF-8", Language::kEnglish},
      {"en", Language::kEnglish},
      {"de_DE@euro", Language::kEnglish},
      {"ja_JP.UTF-8", Language::kEnglish},
      {"zu_ZA", Language::kEnglish},
      // Windows' names of user interface languages, and Qt's with a script.
      {"zh-CN", Language::kSimplifiedChinese},
      {"zh-TW", Language::kTraditionalChinese},
      {"zh-HK", Language::kTraditionalChinese},
      {"zh-Hant", Language::kTraditionalChinese},
      {"zh-Hant-TW", Language::kTraditionalChinese},
      {"zh-Hant-SG", Language::kTraditionalChinese},
      {"zh_Hans_HK", Language::kSimplifiedChinese},
      {"zh-Hans", Language::kSimplifiedChinese},
      {"en-US", Language::kEnglish},
      {"en-TW", Language::kEnglish},
      {"de-DE", Language::kEnglish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(LanguageForLocale(c.locale), c.language);
  }
}

TEST(MessagesTest, LanguageOptionsAreTheListsAndTheIds) {
  EXPECT_EQ(LanguageOptions("|"), "zh|en|zh-Hant");
  EXPECT_EQ(LanguageForOption("zh"), Language::kSimplifiedChinese);
  // Accepted as a second spelling, though the list of options shows only "zh".
  EXPECT_EQ(LanguageForOption("zh-Hans"), Language::kSimplifiedChinese);
  EXPECT_EQ(LanguageForOption("en"), Language::kEnglish);
  EXPECT_EQ(LanguageForOption("zh-Hant"), Language::kTraditionalChinese);
  // Options match exactly, including case, and locale names such as "zh_TW" are refused although
  // LanguageForLocale takes them. An unknown option gives no value rather than a default, leaving
  // the caller to tell it from a choice.
  for (const char* other : {"", "fr", "ZH", "zh_TW", "zh-hant", "en-US"}) {
    EXPECT_EQ(LanguageForOption(other), std::nullopt) << other;
  }
  EXPECT_EQ(LanguageId(Language::kTraditionalChinese), "zh-Hant");
  EXPECT_EQ(LanguageOptionsHelp(),
            "  zh        Simplified Chinese (the default),\n  en        English,\n  zh-Hant   Traditional Chinese");
}

TEST(MessagesTest, LoaderLogsInTheLanguageOfItsLog) {
  const struct {
    Language language;
    // The complete log in order, so an additional, missing or moved line fails the test.
    std::vector<std::string> lines;
  } cases[] = {
      {Language::kEnglish,
       {"Base address of the HEX file:0x08020000\r\n", "HEX file decoded", "No bootloader version found",
        "No APP version found", "BIN file after conversion: fw.hex.bin,16Byte"}},
      {Language::kTraditionalChinese,
       {"HEX檔案的基底位址:0x08020000\r\n", "HEX檔案解析完成", "未找到Bootloader版本", "未找到APP版本",
        "轉換後的BIN檔案：fw.hex.bin,16Byte"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LanguageId(c.language));
    // A new fixture for each language starts with an empty sink; otherwise the second comparison
    // would also see the first language's lines. The loader is declared after it and so is
    // destroyed before the log.
    test::LogFixture fx(c.language);
    FirmwareLoader loader{fx.log};
    // Sixteen pattern bytes at 0x08020000 account for the address and the "16Byte" in the expected
    // lines. Finding neither version is logged but still counts as a successful load.
    ASSERT_EQ(loader.LoadFirmwareText(test::HexFile(0x08020000, test::PatternBytes(16)), "fw.hex"),
              LoadResult::kOk);
    EXPECT_EQ(fx.sink.Texts(), c.lines);
  }
}

}  // namespace
}  // namespace kyt
