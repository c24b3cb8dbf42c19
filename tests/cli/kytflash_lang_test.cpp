// kytflash's log lines: Chinese by default, as scripts know them; English
// with --lang en, wherever it stands; JSON keys the same in both.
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

TEST_F(KytflashLang, SerialCommandsSpeakEnglishWithStableJsonKeys) {
  const RunResult r = Run({"--demo", "upgrade", Hex(), "--json", "--lang", "en"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "{\"event\":\"log\"")) << r.out;
  // The closing quote and brace are part of the search, so the message must end its JSON object
  // with nothing after it.
  EXPECT_TRUE(Has(r.out, "] KYT serial device found\"}")) << r.out;
  EXPECT_TRUE(Has(r.out, "] Upgrade successful\"}")) << r.out;
  EXPECT_TRUE(Has(r.out, "{\"event\":\"result\",")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"status\":0,")) << r.out;
  EXPECT_FALSE(Has(r.out, "升级成功")) << r.out;
}

TEST_F(KytflashLang, UnknownOrMissingLanguageIsAUsageError) {
  // One case has an unknown language, the other an option with no value after it. The file x.hex
  // is never created, so status 1 instead of 2 shows that the language is checked before the file
  // is loaded.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--lang", "fr", "info", "x.hex"}, std::vector<std::string>{"info", "x.hex", "--lang"}}) {
    SCOPED_TRACE(args[1]);
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "--lang")) << r.err;
  }
}

}  // namespace
}  // namespace kyt
