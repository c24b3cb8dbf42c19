#include "firmware/image_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/hex_builder.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace kyt {
namespace {

using test::EndOfFile;
using test::ExtendedLinear;
using test::HexFile;
using test::HexLine;
using Lines = std::vector<std::string>;

const std::string kBase08000000 = "HEX文件的基地址:0x08000000\r\n";
const std::string kParsed = "HEX文件解析完成";
const std::string kNoBoot = "未找到Bootloader版本";
const std::string kNoApp = "未找到APP版本";

class LoaderTest : public ::testing::Test {
 protected:
  LoadResult Load(const std::string& text, const std::string& name = "fw.hex") {
    fx.sink.rows.clear();
    return loader.LoadFirmwareText(text, name);
  }
  Lines Texts() const { return fx.sink.Texts(); }
  const FirmwareImage& Image() const { return *loader.image(); }

  test::LogFixture fx;
  FirmwareLoader loader{fx.log};
};

std::vector<uint8_t> ImageWithVersions(std::size_t size) {
  auto img = test::PatternBytes(size);
  test::PutVersionBlock(img, 0x100, BOOT_VERSION_HEAD, 0x56010203, BOOT_VERSION_TAIL);
  test::PutVersionBlock(img, size - 0x1000, APP_VERSION_HEAD, 0x56020007, APP_VERSION_TAIL);
  return img;
}

TEST_F(LoaderTest, BootAreaIsCutFromAFileBasedAt08000000) {
  const auto bytes = ImageWithVersions(0x30000);
  ASSERT_EQ(Load(HexFile(0x08000000, bytes)), LoadResult::kOk);
  EXPECT_EQ(Texts(), (Lines{kBase08000000, kParsed, "bootloader Version:V1.2.3",
                            "APP Version:V2.0.7", "转换后的BIN文件：fw.hex.bin,65536Byte"}));
  EXPECT_EQ(Image().length(), 0x10000u);
  EXPECT_TRUE(Image().bootAreaCut);
  EXPECT_EQ(Image().bytes, std::vector<uint8_t>(bytes.begin() + 0x20000, bytes.end()));
}

TEST_F(LoaderTest, FileBasedAt08020000IsNotCut) {
  const auto bytes = ImageWithVersions(0x10000);
  ASSERT_EQ(Load(HexFile(0x08020000, bytes)), LoadResult::kOk);
  EXPECT_EQ(Texts().front(), "HEX文件的基地址:0x08020000\r\n");
  EXPECT_EQ(Texts().back(), "转换后的BIN文件：fw.hex.bin,65536Byte");
  EXPECT_FALSE(Image().bootAreaCut);
  EXPECT_EQ(Image().bytes, bytes);
}

TEST_F(LoaderTest, FileWithoutExtendedAddressPlacesDataAtRecordAddresses) {
  ASSERT_EQ(Load(HexLine(0x0010, 0, {0xAA, 0xBB}) + EndOfFile()), LoadResult::kOk);
  EXPECT_EQ(Texts(), (Lines{"HEX文件的基地址:0x00000000\r\n", kParsed, kNoBoot, kNoApp,
                            "转换后的BIN文件：fw.hex.bin,18Byte"}));
  std::vector<uint8_t> expected(18, 0xFF);
  expected[16] = 0xAA;
  expected[17] = 0xBB;
  EXPECT_EQ(Image().bytes, expected);
}

TEST_F(LoaderTest, VersionBlocks) {
  struct Case {
    const char* name;
    std::string text;
    Lines versionLines;
    uint32_t length;
  };
  // A boot block at 0x100 whose version bytes (most significant first) are 56 01 02 03.
  const std::string aligned = ":0C0100004725BCEA0302015688EC2635B6\r\n";
  auto block = [](uint16_t at, uint32_t head, uint32_t v, uint32_t tail) {
    std::vector<uint8_t> b(12);
    test::PutVersionBlock(b, 0, head, v, tail);
    return HexLine(at, 0, b);
  };
  const Case cases[] = {
      {"aligned boot block", aligned + EndOfFile(), {"bootloader Version:V1.2.3", kNoApp}, 0x10C},
      {"unaligned boot block", block(0x101, BOOT_VERSION_HEAD, 0x56010203, BOOT_VERSION_TAIL) + EndOfFile(),
       {kNoBoot, kNoApp}, 0x10D},
      {"the last application block wins",
       block(0x0, APP_VERSION_HEAD, 0x56010000, APP_VERSION_TAIL) +
           block(0x40, APP_VERSION_HEAD, 0x56030201, APP_VERSION_TAIL) + EndOfFile(),
       {kNoBoot, "APP Version:V3.2.1"}, 0x4C},
      {"version word 0 counts as absent", block(0x0, BOOT_VERSION_HEAD, 0, BOOT_VERSION_TAIL) + EndOfFile(),
       {kNoBoot, kNoApp}, 0xC},
      {"non-printable character shows as ?",
       block(0x0, APP_VERSION_HEAD, 0x01020304, APP_VERSION_TAIL) + EndOfFile(),
       {kNoBoot, "APP Version:?2.3.4"}, 0xC},
      {"head in the image, tail past its end", HexLine(0, 0, {0x47, 0x25, 0xBC, 0xEA, 1, 2, 3, 0x56}) + EndOfFile(),
       {kNoBoot, kNoApp}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Load(c.text), LoadResult::kOk);
    const Lines t = Texts();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(Lines(t.begin() + 2, t.begin() + 4), c.versionLines);
    EXPECT_EQ(Image().length(), c.length);
  }
}

TEST_F(LoaderTest, BootAreaOfExactlyItsSizeLeavesAnEmptyImage) {
  const auto bytes = test::PatternBytes(BOOT_AREA_SIZE);
  EXPECT_EQ(Load(HexFile(0x08000000, bytes)), LoadResult::kOk);
  EXPECT_EQ(Texts().back(), "转换后的BIN文件：fw.hex.bin,0Byte");
  EXPECT_EQ(Image().length(), 0u);
}

TEST_F(LoaderTest, ImageShorterThanTheBootAreaIsWrongFirmware) {
  const auto bytes = test::PatternBytes(BOOT_AREA_SIZE - 1);
  EXPECT_EQ(Load(HexFile(0x08000000, bytes)), LoadResult::kWrongFirmware);
  EXPECT_EQ(Texts(), (Lines{kBase08000000, kParsed, kNoBoot, kNoApp, "错误的固件"}));
  EXPECT_EQ(Image().length(), 0u) << "nothing of a wrong firmware may be served";
}

TEST_F(LoaderTest, Failures) {
  struct Case {
    const char* name;
    std::string text;
    LoadResult result;
    Lines lines;
  };
  const std::string rec1 = HexLine(0x0000, 0, {1, 2, 3, 4});
  const std::string rec2 = HexLine(0x0004, 0, {5, 6, 7, 8});
  const std::string base0 = "HEX文件的基地址:0x00000000\r\n";
  const Case cases[] = {
      {"checksum error in the third record", rec1 + rec2 + HexLine(8, 0, {9}, "\r\n", 1) + EndOfFile(),
       LoadResult::kBadChecksum, {base0, "ERROR:check sum error"}},
      {"bad line end", rec1 + HexLine(4, 0, {5}, " \r\n") + EndOfFile(), LoadResult::kBadLine,
       {base0, "ERROR:Unavailable line"}},
      {"non-hex character", rec1 + ":0100040G05F6\r\n" + EndOfFile(), LoadResult::kBadLine,
       {base0, "ERROR:Unavailable line"}},
      {"':' of a data record damaged", rec1 + ";" + rec2.substr(1) + EndOfFile(), LoadResult::kBadLine,
       {base0, "ERROR:Unavailable line"}},
      {"':' of a data record deleted", rec1 + rec2.substr(1) + EndOfFile(), LoadResult::kBadLine,
       {base0, "ERROR:Unavailable line"}},
      {"':' of the first record deleted", rec1.substr(1) + rec2 + EndOfFile(), LoadResult::kBadLine,
       {"ERROR:Unavailable line"}},
      {"extended segment address after data", rec1 + HexLine(0, 2, {0x10, 0x00}) + rec2 + EndOfFile(),
       LoadResult::kBadLine, {base0, "ERROR:Unavailable line"}},
      {"extended segment address first", HexLine(0, 2, {0x10, 0x00}) + rec1 + EndOfFile(), LoadResult::kBadLine,
       {"ERROR:Unavailable line"}},
      {"extended address with 1 data byte", HexLine(0, 4, {0x08}) + rec1 + EndOfFile(), LoadResult::kBadLine,
       {"ERROR:Unavailable line"}},
      {"extended address with 3 data bytes", HexLine(0, 4, {0x08, 0, 0}) + rec1 + EndOfFile(),
       LoadResult::kBadLine, {"ERROR:Unavailable line"}},
      {"record past the 10 MiB buffer",
       ExtendedLinear(0x08000000) + rec1 + ExtendedLinear(0x08A00000) + rec1 + EndOfFile(),
       LoadResult::kOutsideBuffer, {kBase08000000, "ERROR:Unavailable line"}},
      {"record straddling the buffer's end",
       ExtendedLinear(0x08000000) + rec1 + ExtendedLinear(0x089F0000) + HexLine(0xFFFE, 0, {1, 2, 3}) +
           EndOfFile(),
       LoadResult::kOutsideBuffer, {kBase08000000, "ERROR:Unavailable line"}},
      {"extended address below the base",
       ExtendedLinear(0x08010000) + rec1 + ExtendedLinear(0x08000000) + rec1 + EndOfFile(),
       LoadResult::kOutsideBuffer, {"HEX文件的基地址:0x08010000\r\n", "ERROR:Unavailable line"}},
      {"no end-of-file record", rec1 + rec2, LoadResult::kNoEndRecord,
       {base0, kNoBoot, kNoApp, "转换后的BIN文件：fw.hex.bin,0Byte"}},
      {"no end-of-file record, boot base",
       ExtendedLinear(0x08000000) + rec1,
       LoadResult::kNoEndRecord, {kBase08000000, kNoBoot, kNoApp, "错误的固件"}},
      {"empty file", "", LoadResult::kNoEndRecord, {kNoBoot, kNoApp, "转换后的BIN文件：fw.hex.bin,0Byte"}},
      {"ends in the middle of a record", rec1 + ":10000000", LoadResult::kNoEndRecord,
       {base0, kNoBoot, kNoApp, "转换后的BIN文件：fw.hex.bin,0Byte"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good image first, so that "empty afterwards" is a real change.
    ASSERT_EQ(Load(HexFile(0x08020000, test::PatternBytes(64))), LoadResult::kOk);
    EXPECT_EQ(Load(c.text), c.result);
    EXPECT_EQ(Texts(), c.lines);
    EXPECT_EQ(Image().length(), 0u);
  }
}

TEST_F(LoaderTest, RecordEndingExactlyAtTheBufferEndIsPlaced) {
  const std::string text = ExtendedLinear(0x08020000) + HexLine(0, 0, {7}) + ExtendedLinear(0x08A10000) +
                           HexLine(0xFFFD, 0, {1, 2, 3}) + EndOfFile();
  ASSERT_EQ(Load(text), LoadResult::kOk);
  EXPECT_EQ(Image().length(), IMAGE_CAPACITY);
  EXPECT_EQ(Image().bytes[0], 7);
  EXPECT_EQ(Image().bytes[IMAGE_CAPACITY - 1], 3);
}

TEST_F(LoaderTest, LengthIsTheHighestEndEvenWhenRecordsComeOutOfOrder) {
  const std::string text = HexLine(0x0100, 0, {1, 2, 3, 4}) + HexLine(0x0000, 0, {9, 9}) + EndOfFile();
  ASSERT_EQ(Load(text), LoadResult::kOk);
  EXPECT_EQ(Image().length(), 0x104u);
  EXPECT_EQ(Image().bytes[0x103], 4);
  EXPECT_EQ(Image().bytes[0], 9);
  EXPECT_EQ(Image().bytes[2], 0xFF);
}

TEST_F(LoaderTest, LineFeedOnlyFileLoadsLikeCrLf) {
  const auto bytes = ImageWithVersions(0x24000);
  ASSERT_EQ(Load(HexFile(0x08000000, bytes, 32, "\n")), LoadResult::kOk);
  EXPECT_EQ(Image().bytes, std::vector<uint8_t>(bytes.begin() + 0x20000, bytes.end()));
}

TEST_F(LoaderTest, BlankTextByteOrderMarkAndStartAddressesChangeNothing) {
  const auto bytes = test::PatternBytes(0x300, 9);
  const std::string plain = HexFile(0x08020000, bytes);
  ASSERT_EQ(Load(plain), LoadResult::kOk);
  const Lines lines = Texts();
  // The same records with a byte-order mark, blank lines, spaces, tabs and
  // NULs between them, and the two start-address records.
  std::string dressed = "\xEF\xBB\xBF\r\n";
  dressed += HexLine(0, 3, {0x08, 0x02, 0x01, 0x00}) + " \t\r\n";
  std::size_t pos = 0;
  for (std::size_t next; (next = plain.find(':', pos + 1)) != std::string::npos; pos = next) {
    dressed += plain.substr(pos, next - pos);
    dressed += std::string("\t\0 \n", 4);
  }
  dressed += HexLine(0, 5, {0x08, 0x02, 0x01, 0x01});
  dressed += plain.substr(pos);
  ASSERT_EQ(Load(dressed), LoadResult::kOk);
  EXPECT_EQ(Texts(), lines);
  EXPECT_EQ(Image().bytes, bytes);
}

TEST_F(LoaderTest, RecordsOf255Bytes) {
  const auto bytes = test::PatternBytes(0x1000, 7);
  ASSERT_EQ(Load(HexFile(0x08020000, bytes, 255)), LoadResult::kOk);
  EXPECT_EQ(Image().bytes, bytes);
}

TEST_F(LoaderTest, LaterFirstExtendedAddressBecomesTheBase) {
  // Data before any extended address lands at its 16-bit address; the first
  // extended address becomes the base, and records after it are placed relative to it.
  const std::string text = HexLine(0x0000, 0, {1}) + ExtendedLinear(0x08020000) + HexLine(0x0002, 0, {2}) +
                           ExtendedLinear(0x08030000) + HexLine(0x0000, 0, {3}) + EndOfFile();
  ASSERT_EQ(Load(text), LoadResult::kOk);
  EXPECT_EQ(Texts().front(), "HEX文件的基地址:0x00000000\r\n");
  EXPECT_EQ(Image().baseAddress, 0x08020000u);
  EXPECT_EQ(Image().length(), 0x10001u);
  EXPECT_EQ(Image().bytes[0], 1);
  EXPECT_EQ(Image().bytes[2], 2);
  EXPECT_EQ(Image().bytes[0x10000], 3);
}

TEST_F(LoaderTest, ShortFileAfterALongOneKeepsNothingOfIt) {
  ASSERT_EQ(Load(HexFile(0x08020000, test::PatternBytes(0x8000, 3))), LoadResult::kOk);
  ASSERT_EQ(Load(HexLine(0x0004, 0, {0xAB}) + EndOfFile()), LoadResult::kOk);
  EXPECT_EQ(Image().bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xAB}));
}

TEST_F(LoaderTest, UnfinishedFileDoesNotDisturbTheNextLoad) {
  const auto bytes = test::PatternBytes(0x100);
  ASSERT_EQ(Load(HexFile(0x08020000, bytes)), LoadResult::kOk);
  const Lines alone = Texts();
  EXPECT_EQ(Load(":10000000010203"), LoadResult::kNoEndRecord);
  ASSERT_EQ(Load(HexFile(0x08020000, bytes)), LoadResult::kOk);
  EXPECT_EQ(Texts(), alone);
  EXPECT_EQ(Image().bytes, bytes);
}

TEST_F(LoaderTest, EarlierImageHeldElsewhereIsNeverChangedByALoad) {
  ASSERT_EQ(Load(HexFile(0x08020000, test::PatternBytes(256, 1))), LoadResult::kOk);
  const auto held = loader.image();
  const auto copy = held->bytes;
  ASSERT_EQ(Load(HexFile(0x08020000, test::PatternBytes(512, 2))), LoadResult::kOk);
  EXPECT_EQ(held->bytes, copy);
  EXPECT_NE(loader.image(), held);
}

TEST_F(LoaderTest, OnlyTheFirst10MiBOfTheTextTakePart) {
  // Padding pushes the end-of-file record past the limit.
  std::string text = HexLine(0, 0, {1, 2, 3});
  text.append(IMAGE_CAPACITY - text.size(), '\n');
  EXPECT_EQ(Load(text + EndOfFile()), LoadResult::kNoEndRecord);
  EXPECT_EQ(Image().length(), 0u);
  text.resize(IMAGE_CAPACITY - EndOfFile().size());
  EXPECT_EQ(Load(text + EndOfFile()), LoadResult::kOk);
  EXPECT_EQ(Image().length(), 3u);
}

TEST(FirmwareImage, ReadPadsWithFFPastTheEnd) {
  FirmwareImage img;
  img.bytes = {1, 2, 3};
  uint8_t out[6];
  img.Read(1, 6 - 1, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{2, 3, 0xFF, 0xFF, 0xFF}));
  img.Read(0xFFFFFFFE, 6, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(6, 0xFF));
}

// --- from files ---

class LoaderFileTest : public LoaderTest {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  LoadResult LoadFile(const std::string& path, const std::string& name) {
    fx.sink.rows.clear();
    return loader.LoadFirmware({path, name});
  }
  test::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
};

TEST_F(LoaderFileTest, LoadsAFileAndQuotesItsNameInTheSizeReport) {
  const auto bytes = test::PatternBytes(100);
  const std::string path = Write("固件 v2.hex", HexFile(0x08020000, bytes));
  ASSERT_EQ(LoadFile(path, "固件 v2.hex"), LoadResult::kOk);
  EXPECT_EQ(Texts().back(), "转换后的BIN文件：固件 v2.hex.bin,100Byte");
  EXPECT_EQ(Image().bytes, bytes);
}

// The row is already chosen: what was loaded before must not be served in its place.
TEST_F(LoaderFileTest, FilesThatCannotBeOpenedLeaveAnEmptyImage) {
  ASSERT_EQ(LoadFile(Write("good.hex", HexFile(0x08020000, test::PatternBytes(64))), "good.hex"),
            LoadResult::kOk);
  const auto before = loader.image();
  std::filesystem::create_directory(dir / "folder.hex");
  const std::string fifo = (dir / "pipe.hex").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {{"missing", (dir / "missing.hex").string()},
                        {"a directory", (dir / "folder.hex").string()},
                        {"a FIFO (must not block)", fifo}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadFile(c.path, "x.hex"), LoadResult::kOpenFailed);
    EXPECT_EQ(Texts(), Lines{"文件打开失败"});
    EXPECT_FALSE(loader.openError().empty());
    EXPECT_NE(loader.image(), before);
    EXPECT_EQ(loader.image()->length(), 0u);
    ASSERT_EQ(LoadFile((dir / "good.hex").string(), "good.hex"), LoadResult::kOk);
  }
}

}  // namespace
}  // namespace kyt
