// kytflash's log lines: Simplified Chinese by default, as scripts know them;
// English with --lang en and Traditional Chinese with --lang zh-Hant,
// wherever it stands; JSON keys the same in every language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "support/hex_builder.h"
#include "support/kytflash_test.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;

using test::RunResult;

// Checks the language of kytflash's log lines by running the program and searching its output for
// known Chinese and English phrases. Each test starts with a small firmware file already in its
// folder. The emulator's path is passed on every run, so the same helper serves both info and the
// demo upgrade.
class KytflashLang : public test::KytflashTest {
 protected:
  void SetUp() override {
    // 0x800 bytes follow the boot area, so the converted image is the 2048 bytes that the log
    // lines below report.
    const auto image = test::PatternBytes(BOOT_AREA_SIZE + 0x800, 5);
    std::ofstream(dir / "app.hex", std::ios::binary) << test::HexFile(BOOT_AREA_BASE, image);
  }

  RunResult Run(std::vector<std::string> args) { return Kytflash(std::move(args), {"KYT_DEVSIM=" KYT_DEVSIM}); }
  std::string Hex() const { return (dir / "app.hex").string(); }
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(KytflashLang, InfoIsChineseByDefaultAndEnglishOnRequest) {
  const RunResult zh = Run({"info", Hex()});
  ASSERT_EQ(zh.status, 0) << zh.err;
  EXPECT_TRUE(Has(zh.out, "] HEX文件解析完成\n")) << zh.out;
  EXPECT_TRUE(Has(zh.out, "] 转换后的BIN文件：app.hex.bin,2048Byte\n")) << zh.out;

  // Covers both spellings and both places: a separate value before the command, and an equals sign
  // after the file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--lang", "en", "info", Hex()}, std::vector<std::string>{"info", Hex(), "--lang=en"}}) {
    SCOPED_TRACE(args.back());
    const RunResult en = Run(args);
    ASSERT_EQ(en.status, 0) << en.err;
    EXPECT_TRUE(Has(en.out, "] HEX file decoded\n")) << en.out;
    EXPECT_TRUE(Has(en.out, "] BIN file after conversion: app.hex.bin,2048Byte\n")) << en.out;
    EXPECT_FALSE(Has(en.out, "HEX文件解析完成")) << en.out;
  }
  const RunResult zhAgain = Run({"info", "--lang", "zh", Hex()});
  EXPECT_TRUE(Has(zhAgain.out, "] HEX文件解析完成\n")) << zhAgain.out;
}

// The serial commands in each language, their JSON keys as in every one.
TEST_F(KytflashLang, SerialCommandsSpeakTheChosenLanguageWithStableJsonKeys) {
  const struct {
    const char* language;
    const char* found;
    const char* connected;
    const char* done;
  } cases[] = {
      {"en", "KYT serial device found", "KYT device connected!!!", "Upgrade successful"},
      {"zh-Hant", "找到KYT序列埠裝置", "KYT裝置連線成功!!!", "升級成功"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const RunResult r = Run({"--demo", "upgrade", Hex(), "--json", "--lang", c.language});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "{\"event\":\"log\"")) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("] ") + c.found + "\"}")) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("] ") + c.connected + "\"}")) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("] ") + c.done + "\"}")) << r.out;
    EXPECT_TRUE(Has(r.out, "{\"event\":\"result\",")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"status\":0,")) << r.out;
    EXPECT_FALSE(Has(r.out, "升级成功")) << r.out;
  }
}

TEST_F(KytflashLang, TraditionalChineseOnRequest) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--lang", "zh-Hant", "info", Hex()},
                                               std::vector<std::string>{"info", Hex(), "--lang=zh-Hant"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "] HEX檔案解析完成\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "] 轉換後的BIN檔案：app.hex.bin,2048Byte\n")) << r.out;
    EXPECT_FALSE(Has(r.out, "HEX文件解析完成")) << r.out;
  }
  // The last --lang counts.
  const RunResult last = Run({"--lang", "zh-Hant", "info", Hex(), "--lang", "zh"});
  EXPECT_TRUE(Has(last.out, "] HEX文件解析完成\n")) << last.out;
}

TEST_F(KytflashLang, UnknownOrMissingLanguageIsAUsageErrorThatNamesTheLanguages) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--lang", "fr", "info", "x.hex"}, std::vector<std::string>{"info", "x.hex", "--lang"},
        std::vector<std::string>{"--lang", "zh_TW", "info", "x.hex"}}) {
    SCOPED_TRACE(args[1]);
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "--lang")) << r.err;
    EXPECT_TRUE(Has(r.err, "zh, en, zh-Hant")) << r.err;
  }
  const RunResult help = Run({"--help"});
  EXPECT_TRUE(Has(help.out, "[--lang zh|en|zh-Hant]")) << help.out;
}

}  // namespace
}  // namespace kyt
