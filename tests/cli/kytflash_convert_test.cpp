// kytflash info and convert as a user runs them. For valid files, convert
// must write what objcopy makes of the same file (less the boot area where
// it is cut): an independent decoder as the oracle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "support/hex_builder.h"
#include "support/shell.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;
using test::EndOfFile;
using test::ExtendedLinear;
using test::HexFile;
using test::HexLine;

using test::RunResult;
using test::Shell;

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

class KytflashConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kytflash-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  fs::path dir;
};

TEST_F(KytflashConvert, MatchesObjcopyOnValidFiles) {
  auto versioned = test::PatternBytes(0x34567, 11);
  test::PutVersionBlock(versioned, 0x200, BOOT_VERSION_HEAD, 0x56010203, BOOT_VERSION_TAIL);
  const auto small = test::PatternBytes(0x1234, 5);
  // Out of order, with a gap that objcopy fills with 0xFF as well.
  const std::string outOfOrder = ExtendedLinear(0x08020000) + HexLine(0x0100, 0, test::PatternBytes(32, 2)) +
                                 HexLine(0x0000, 0, test::PatternBytes(16, 3)) + EndOfFile();
  struct Case {
    const char* name;
    std::string text;
    bool bootCut;
  };
  const Case cases[] = {
      {"boot base, CRLF, 16 per record", HexFile(0x08000000, versioned), true},
      {"boot base, LF only, 32 per record", HexFile(0x08000000, versioned, 32, "\n"), true},
      {"application base", HexFile(0x08020000, small), false},
      {"255 bytes per record", HexFile(0x08020000, small, 255), false},
      {"records out of order with a gap", outOfOrder, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path hex = Write("in" + std::to_string(i) + ".hex", c.text);
    const fs::path ours = dir / ("ours" + std::to_string(i) + ".bin");
    const fs::path ref = dir / ("ref" + std::to_string(i) + ".bin");
    ++i;
    const RunResult conv = Shell(std::string(KYTFLASH) + " convert '" + hex.string() + "' '" + ours.string() + "'", dir);
    ASSERT_EQ(conv.status, 0) << conv.err;
    const RunResult oc = Shell("objcopy -I ihex -O binary --gap-fill 0xFF '" + hex.string() + "' '" + ref.string() + "'", dir);
    ASSERT_EQ(oc.status, 0) << oc.err;
    std::vector<uint8_t> expected = ReadAll(ref);
    if (c.bootCut) expected.erase(expected.begin(), expected.begin() + BOOT_AREA_SIZE);
    EXPECT_EQ(ReadAll(ours), expected);
  }
}

TEST_F(KytflashConvert, InfoPrintsTheLogLinesAndASummary) {
  auto bytes = test::PatternBytes(0x21000, 4);
  test::PutVersionBlock(bytes, 0x20100, APP_VERSION_HEAD, 0x56020007, APP_VERSION_TAIL);
  const fs::path hex = Write("app.hex", HexFile(0x08000000, bytes));
  const RunResult r = Shell(std::string(KYTFLASH) + " info '" + hex.string() + "'", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* expected : {"] HEX文件的基地址:0x08000000\n", "] HEX文件解析完成\n", "] 未找到Bootloader版本\n",
                               "] APP Version:V2.0.7\n", "] 转换后的BIN文件：app.hex.bin,4096Byte\n",
                               "base address:  0x08000000\n", "app version:   V2.0.7\n", "image length:  4096 bytes\n"}) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\nin:\n" << r.out;
  }
}

TEST_F(KytflashConvert, BadInputGivesAClearMessageAStatusAndNoOutputFile) {
  fs::create_directory(dir / "folder.hex");
  const fs::path unreadable = Write("locked.hex", HexFile(0x08020000, test::PatternBytes(16)));
  ::chmod(unreadable.c_str(), 0);
  const bool root = ::geteuid() == 0;  // root reads it anyway
  struct Case {
    const char* name;
    fs::path input;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing file", dir / "missing.hex", 2, "No such file or directory"},
      {"a directory", dir / "folder.hex", 2, "Is a directory"},
      {"bad checksum", Write("bad.hex", HexLine(0, 0, {1}, "\r\n", 1) + EndOfFile()), 2, "checksum"},
      {"no end record", Write("cut.hex", HexLine(0, 0, {1})), 2, "end-of-file"},
      {"wrong firmware", Write("short.hex", HexFile(0x08000000, test::PatternBytes(64))), 2, "boot area"},
      {"binary renamed .hex", Write("bin.hex", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10)), 2, "bad line"},
      {"empty image", Write("empty.hex", EndOfFile()), 2, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "out.bin";
    const RunResult r = Shell(std::string(KYTFLASH) + " convert '" + c.input.string() + "' '" + out.string() + "'", dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    const RunResult info = Shell(std::string(KYTFLASH) + " info '" + c.input.string() + "'", dir);
    EXPECT_EQ(info.status, c.status);
  }
  if (!root) {
    const RunResult r = Shell(std::string(KYTFLASH) + " info '" + unreadable.string() + "'", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << "left behind: " << e.path();
  }
}

TEST_F(KytflashConvert, UnwritableOutputLeavesNothingBehind) {
  const fs::path hex = Write("ok.hex", HexFile(0x08020000, test::PatternBytes(100)));
  const RunResult r = Shell(std::string(KYTFLASH) + " convert '" + hex.string() + "' '" + (dir / "no/such/dir/out.bin").string() + "'", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

TEST_F(KytflashConvert, UsageErrorsGiveStatus1) {
  for (const char* args : {"", "convert onlyone.hex", "info", "frobnicate"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Shell(std::string(KYTFLASH) + " " + args, dir).status, 1);
  }
}

}  // namespace
}  // namespace kyt
