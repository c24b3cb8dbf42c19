/*
 * Turns Intel HEX text into firmware images through FirmwareLoader and checks three results of a
 * load together: the result code, the exact log rows in order, and the image bytes. The first
 * fixture feeds text straight from memory; the second derives from it and goes through real files
 * in a temporary folder, adding open errors, the read limit and SHA-256 lists. Both clear the log
 * before each load, so expected rows belong to one load only. A single loader lives through a
 * whole test, which lets loads follow one another and shows whether an earlier one leaves traces.
 * A load that fails is expected to leave an empty image, not the previous one.
 */
#include "firmware/image_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/sha256.h"
#include "firmware/digest_list.h"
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

// The base address row carries its own CR LF inside the text, unlike the other rows, so
// comparisons must include it.
const std::string kBase08000000 = "HEX文件的基地址:0x08000000\r\n";
const std::string kParsed = "HEX文件解析完成";
const std::string kNoBoot = "未找到Bootloader版本";
const std::string kNoApp = "未找到APP版本";

// The loader writes to the fixture's log, and members are initialised in the order they are
// declared, so fx has to stay above loader.
class LoaderTest : public ::testing::Test {
 protected:
  // Clearing the rows first makes Texts() hold this load's rows alone. The loader itself is not
  // reset, so whatever state it keeps is carried into the next call.
  LoadResult Load(const std::string& text, const std::string& name = "fw.hex") {
    fx.sink.rows.clear();
    return loader.LoadFirmwareText(text, name);
  }
  Lines Texts() const { return fx.sink.Texts(); }
  // The reference goes into the image the loader holds at this moment. A later load installs
  // another image object, so call this again after each load instead of keeping the reference.
  const FirmwareImage& Image() const { return *loader.image(); }

  test::LogFixture fx;
  FirmwareLoader loader{fx.log};
};

// Puts a boot block near the start and an application block 0x1000 before the end, so size must be
// well above 0x1000. Both offsets are multiples of 4 for the sizes used here, which the loader
// needs to find them. In 0x56010203 the top byte 0x56 is the letter V and the other three are the
// numbers, giving V1.2.3.
std::vector<uint8_t> ImageWithVersions(std::size_t size) {
  auto img = test::PatternBytes(size);
  test::PutVersionBlock(img, 0x100, BOOT_VERSION_HEAD, 0x56010203, BOOT_VERSION_TAIL);
  test::PutVersionBlock(img, size - 0x1000, APP_VERSION_HEAD, 0x56020007, APP_VERSION_TAIL);
  return img;
}

// Of 0x30000 bytes the first 0x20000 are cut, leaving 0x10000, which is 65536. The boot version
// sits at 0x100, inside the part that is cut, and is still reported: the versions have to be
// looked up before the cut.
TEST_F(LoaderTest, BootAreaIsCutFromAFileBasedAt08000000) {
  const auto bytes = ImageWithVersions(0x30000);
  ASSERT_EQ(Load(HexFile(0x08000000, bytes)), LoadResult::kOk);
  EXPECT_EQ(Texts(), (Lines{kBase08000000, kParsed, "bootloader Version:V1.2.3",
                            "APP Version:V2.0.7", "转换后的BIN文件：fw.hex.bin,65536Byte"}));
  EXPECT_EQ(Image().length(), 0x10000u);
  EXPECT_TRUE(Image().bootAreaCut);
  EXPECT_EQ(Image().bytes, std::vector<uint8_t>(bytes.begin() + 0x20000, bytes.end()));
}

// 0x08020000 is where the boot area of a file based at 0x08000000 would end, so there is nothing
// to cut here and all 0x10000 bytes stay, the boot block among them.
TEST_F(LoaderTest, FileBasedAt08020000IsNotCut) {
  const auto bytes = ImageWithVersions(0x10000);
  ASSERT_EQ(Load(HexFile(0x08020000, bytes)), LoadResult::kOk);
  EXPECT_EQ(Texts().front(), "HEX文件的基地址:0x08020000\r\n");
  EXPECT_EQ(Texts().back(), "转换后的BIN文件：fw.hex.bin,65536Byte");
  EXPECT_FALSE(Image().bootAreaCut);
  EXPECT_EQ(Image().bytes, bytes);
}

// With no extended address the base is 0 and the record's address 0x0010 becomes the offset. Two
// bytes there give a length of 16 + 2 = 18, and the 16 bytes nobody wrote read as 0xFF.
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
  // The length column guards against a block being trimmed or padded: it is the block's address
  // plus its 12 bytes, for example 0x100 + 12 = 0x10C, and 0x101 + 12 = 0x10D for the block that
  // is not found.
  struct Case {
    const char* name;
    std::string text;
    Lines versionLines;
    uint32_t length;
  };
  // A boot block at 0x100 whose version bytes (most significant first) are 56 01 02 03.
  const std::string aligned = ":0C0100004725BCEA0302015688EC2635B6\r\n";
  // Builds one 12-byte block, three 32-bit words of head, version and tail, as a single data
  // record. Because the address is free, the same block can be put on a multiple of 4 or one byte
  // off it.
  auto block = [](uint16_t at, uint32_t head, uint32_t v, uint32_t tail) {
    std::vector<uint8_t> b(12);
    test::PutVersionBlock(b, 0, head, v, tail);
    return HexLine(at, 0, b);
  };
  // A block counts only when its head lies on a multiple of 4, its tail fits inside the image and
  // its version word is not 0. The last case has the head and version in bytes 0 to 7, so the tail
  // would need bytes 8 to 11 of an image that is 8 long. With 0x01020304 the top byte 0x01 cannot
  // be printed and becomes a question mark.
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
    // A good load writes five rows: base, parsed, boot version, application version, size. The
    // count is asserted first because the slice below takes rows 2 and 3 by position.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(Lines(t.begin() + 2, t.begin() + 4), c.versionLines);
    EXPECT_EQ(Image().length(), c.length);
  }
}

// The boundary of the cut: an image of just the boot area's size is accepted and ends up with 0
// bytes, while one byte less, in the next test, is refused.
TEST_F(LoaderTest, BootAreaOfExactlyItsSizeLeavesAnEmptyImage) {
  const auto bytes = test::PatternBytes(BOOT_AREA_SIZE);
  EXPECT_EQ(Load(HexFile(0x08000000, bytes)), LoadResult::kOk);
  EXPECT_EQ(Texts().back(), "转换后的BIN文件：fw.hex.bin,0Byte");
  EXPECT_EQ(Image().length(), 0u);
}

// The version rows still come before the refusal, so the size is judged after the version search.
// The image must be emptied as well, since its bytes would otherwise be offered as an application.
TEST_F(LoaderTest, ImageShorterThanTheBootAreaIsWrongFirmware) {
  const auto bytes = test::PatternBytes(BOOT_AREA_SIZE - 1);
  EXPECT_EQ(Load(HexFile(0x08000000, bytes)), LoadResult::kWrongFirmware);
  EXPECT_EQ(Texts(), (Lines{kBase08000000, kParsed, kNoBoot, kNoApp, "错误的固件"}));
  EXPECT_EQ(Image().length(), 0u) << "nothing of a wrong firmware may be served";
}

TEST_F(LoaderTest, Failures) {
  // The rows and the reason are separate outputs: the log keeps a few fixed texts, while the
  // reason names the line and the exact cause. Several causes share one row, so only the reason
  // tells them apart.
  struct Case {
    const char* name;
    std::string text;
    LoadResult result;
    Lines lines;
    std::string reason;  // what kytflash tells
  };
  const std::string rec1 = HexLine(0x0000, 0, {1, 2, 3, 4});
  const std::string rec2 = HexLine(0x0004, 0, {5, 6, 7, 8});
  const std::string base0 = "HEX文件的基地址:0x00000000\r\n";
  // The base row appears once a first data record is accepted, so cases that fail before that lack
  // it, even after a valid extended address. The bad checksum: bytes 01 00 08 00 09 add up to
  // 0x12, which needs 0xEE, and the builder's extra 1 makes it 0xEF. The buffer spans 0xA00000
  // bytes from the base, so with base 0x08000000 three bytes at 0x089FFFFE reach one past the last
  // address 0x089FFFFF. Without an end record the image counts as empty, which under a boot base
  // also gives the wrong firmware row, though the result stays kNoEndRecord.
  const Case cases[] = {
      {"checksum error in the third record", rec1 + rec2 + HexLine(8, 0, {9}, "\r\n", 1) + EndOfFile(),
       LoadResult::kBadChecksum, {base0, "ERROR:check sum error"},
       "line 3: the record's checksum is 0xEF where its bytes need 0xEE"},
      {"bad line end", rec1 + HexLine(4, 0, {5}, " \r\n") + EndOfFile(), LoadResult::kBadLine,
       {base0, "ERROR:Unavailable line"}, "line 2: a space after the checksum where the line should end"},
      {"non-hex character", rec1 + ":0100040G05F6\r\n" + EndOfFile(), LoadResult::kBadLine,
       {base0, "ERROR:Unavailable line"}, "line 2: 'G' in a record, where only hex digits may stand"},
      {"record cut short", rec1 + ":010004\r\n" + EndOfFile(), LoadResult::kBadLine,
       {base0, "ERROR:Unavailable line"}, "line 2: the record ends before its checksum"},
      {"':' of a data record damaged", rec1 + ";" + rec2.substr(1) + EndOfFile(), LoadResult::kBadLine,
       {base0, "ERROR:Unavailable line"}, "line 2: ';' outside a record (a record starts with ':')"},
      {"':' of a data record deleted", rec1 + rec2.substr(1) + EndOfFile(), LoadResult::kBadLine,
       {base0, "ERROR:Unavailable line"}, "line 2: '0' outside a record (a record starts with ':')"},
      {"':' of the first record deleted", rec1.substr(1) + rec2 + EndOfFile(), LoadResult::kBadLine,
       {"ERROR:Unavailable line"}, "line 1: '0' outside a record (a record starts with ':')"},
      {"part of a byte-order mark", "\xEF\xBB" + rec1 + EndOfFile(), LoadResult::kBadLine,
       {"ERROR:Unavailable line"}, "line 1: the text starts with part of a byte-order mark"},
      {"control character between records", rec1 + "\x1A" + EndOfFile(), LoadResult::kBadLine,
       {base0, "ERROR:Unavailable line"}, "line 2: byte 0x1A outside a record (a record starts with ':')"},
      {"extended segment address after data", rec1 + HexLine(0, 2, {0x10, 0x00}) + rec2 + EndOfFile(),
       LoadResult::kBadLine, {base0, "ERROR:Unavailable line"},
       "line 2: extended segment address record (type 02) is not supported"},
      {"extended segment address first", HexLine(0, 2, {0x10, 0x00}) + rec1 + EndOfFile(), LoadResult::kBadLine,
       {"ERROR:Unavailable line"}, "line 1: extended segment address record (type 02) is not supported"},
      {"unknown record type carrying data", rec1 + HexLine(4, 6, {5, 6, 7, 8}) + EndOfFile(),
       LoadResult::kBadLine, {base0, "ERROR:Unavailable line"}, "line 2: unknown record type 06"},
      {"unknown record type without data", ExtendedLinear(0x08020000) + HexLine(0, 0xFF, {}) + rec1 + EndOfFile(),
       LoadResult::kBadLine, {"ERROR:Unavailable line"}, "line 2: unknown record type FF"},
      {"extended address with 1 data byte", HexLine(0, 4, {0x08}) + rec1 + EndOfFile(), LoadResult::kBadLine,
       {"ERROR:Unavailable line"}, "line 1: extended linear address record with 1 data byte (it takes 2)"},
      {"extended address with 3 data bytes", HexLine(0, 4, {0x08, 0, 0}) + rec1 + EndOfFile(),
       LoadResult::kBadLine, {"ERROR:Unavailable line"},
       "line 1: extended linear address record with 3 data bytes (it takes 2)"},
      {"record past the 10 MiB buffer",
       ExtendedLinear(0x08000000) + rec1 + ExtendedLinear(0x08A00000) + rec1 + EndOfFile(),
       LoadResult::kOutsideBuffer, {kBase08000000, "ERROR:Unavailable line"},
       "line 4: data at 0x08A00000 reach past the 10 MiB image (0x08000000 to 0x089FFFFF)"},
      {"record straddling the buffer's end",
       ExtendedLinear(0x08000000) + rec1 + ExtendedLinear(0x089F0000) + HexLine(0xFFFE, 0, {1, 2, 3}) +
           EndOfFile(),
       LoadResult::kOutsideBuffer, {kBase08000000, "ERROR:Unavailable line"},
       "line 4: data at 0x089FFFFE reach past the 10 MiB image (0x08000000 to 0x089FFFFF)"},
      {"extended address below the base",
       ExtendedLinear(0x08010000) + rec1 + ExtendedLinear(0x08000000) + rec1 + EndOfFile(),
       LoadResult::kOutsideBuffer, {"HEX文件的基地址:0x08010000\r\n", "ERROR:Unavailable line"},
       "line 4: data at 0x08000000 lie below the base address 0x08010000"},
      {"data before a first extended address above them",
       "\r\n" + rec1 + rec2 + ExtendedLinear(0x00010000) + HexLine(0x0008, 0, {9}) + EndOfFile(),
       LoadResult::kOutsideBuffer, {base0, "ERROR:Unavailable line"},
       "line 4: the first extended linear address record sets the base 0x00010000 above the data of line 2 "
       "(at 0x00000000)"},
      {"no end-of-file record", rec1 + rec2, LoadResult::kNoEndRecord,
       {base0, kNoBoot, kNoApp, "转换后的BIN文件：fw.hex.bin,0Byte"}, "no end-of-file record in the HEX file"},
      {"no end-of-file record, boot base",
       ExtendedLinear(0x08000000) + rec1,
       LoadResult::kNoEndRecord, {kBase08000000, kNoBoot, kNoApp, "错误的固件"},
       "no end-of-file record in the HEX file"},
      {"empty file", "", LoadResult::kNoEndRecord, {kNoBoot, kNoApp, "转换后的BIN文件：fw.hex.bin,0Byte"},
       "no end-of-file record in the HEX file"},
      {"ends in the middle of a record", rec1 + ":10000000", LoadResult::kNoEndRecord,
       {base0, kNoBoot, kNoApp, "转换后的BIN文件：fw.hex.bin,0Byte"}, "no end-of-file record in the HEX file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good image first, so that "empty afterwards" is a real change.
    ASSERT_EQ(Load(HexFile(0x08020000, test::PatternBytes(64))), LoadResult::kOk);
    EXPECT_EQ(Load(c.text), c.result);
    EXPECT_EQ(Texts(), c.lines);
    EXPECT_EQ(Image().length(), 0u);
    EXPECT_EQ(loader.failureReason(), c.reason);
  }
  // A success leaves no reason behind.
  ASSERT_EQ(Load(HexFile(0x08020000, test::PatternBytes(64))), LoadResult::kOk);
  EXPECT_EQ(loader.failureReason(), "");
  // Lines are counted from 1, blank ones included, so 0 is free to mean that no line is to blame.
  EXPECT_EQ(loader.failureLine(), 0u);
}

// The capacity is measured from the base, not from address 0. With base 0x08020000, data at
// 0x08A1FFFD have offset 0x9FFFFD, and three bytes fill up to 0x9FFFFF, the last place in the
// buffer.
TEST_F(LoaderTest, RecordEndingExactlyAtTheBufferEndIsPlaced) {
  const std::string text = ExtendedLinear(0x08020000) + HexLine(0, 0, {7}) + ExtendedLinear(0x08A10000) +
                           HexLine(0xFFFD, 0, {1, 2, 3}) + EndOfFile();
  ASSERT_EQ(Load(text), LoadResult::kOk);
  EXPECT_EQ(Image().length(), IMAGE_CAPACITY);
  EXPECT_EQ(Image().bytes[0], 7);
  EXPECT_EQ(Image().bytes[IMAGE_CAPACITY - 1], 3);
}

// The first record ends at 0x100 + 4 = 0x104 and the second at 2. The length must keep the larger
// end rather than follow the last record, and the hole from 2 to 0xFF keeps the fill.
TEST_F(LoaderTest, LengthIsTheHighestEndEvenWhenRecordsComeOutOfOrder) {
  const std::string text = HexLine(0x0100, 0, {1, 2, 3, 4}) + HexLine(0x0000, 0, {9, 9}) + EndOfFile();
  ASSERT_EQ(Load(text), LoadResult::kOk);
  EXPECT_EQ(Image().length(), 0x104u);
  EXPECT_EQ(Image().bytes[0x103], 4);
  EXPECT_EQ(Image().bytes[0], 9);
  EXPECT_EQ(Image().bytes[2], 0xFF);
}

// Uses 32-byte records as well as bare line feeds, and 0x24000 bytes so that 0x4000 remain after
// the cut. The result may depend neither on the record size nor on the line end.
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
  // The start address records (types 03 and 05) carry four data bytes that must not land in the
  // image: placed as data, they would change bytes or the length.
  dressed += HexLine(0, 3, {0x08, 0x02, 0x01, 0x00}) + " \t\r\n";
  std::size_t pos = 0;
  // Each round copies one record with its line end, from one colon to just before the next. The
  // loop stops with pos on the last record, the end-of-file one, so the type 05 record can be
  // slipped in ahead of it.
  for (std::size_t next; (next = plain.find(':', pos + 1)) != std::string::npos; pos = next) {
    dressed += plain.substr(pos, next - pos);
    // The length is given because the text holds a NUL, at which a plain literal would be cut to
    // the tab alone.
    dressed += std::string("\t\0 \n", 4);
  }
  dressed += HexLine(0, 5, {0x08, 0x02, 0x01, 0x01});
  dressed += plain.substr(pos);
  ASSERT_EQ(Load(dressed), LoadResult::kOk);
  EXPECT_EQ(Texts(), lines);
  EXPECT_EQ(Image().bytes, bytes);
}

// 255 is the most a record's one-byte count can say. It also makes most records start at addresses
// that are not multiples of 4 or 16, and leaves a short last one: 4096 is 16 times 255 plus 16.
TEST_F(LoaderTest, RecordsOf255Bytes) {
  const auto bytes = test::PatternBytes(0x1000, 7);
  ASSERT_EQ(Load(HexFile(0x08020000, bytes, 255)), LoadResult::kOk);
  EXPECT_EQ(Image().bytes, bytes);
}

TEST_F(LoaderTest, LaterFirstExtendedAddressOfZeroKeepsTheDataBeforeIt) {
  // Data before any extended address lie at their 16-bit addresses; a first
  // extended address of 0 keeps the base there, and records after it are
  // placed relative to it. (One above them is refused: see Failures.)
  const std::string text = HexLine(0x0000, 0, {1}) + ExtendedLinear(0) + HexLine(0x0002, 0, {2}) +
                           ExtendedLinear(0x00010000) + HexLine(0x0000, 0, {3}) + EndOfFile();
  ASSERT_EQ(Load(text), LoadResult::kOk);
  EXPECT_EQ(Texts().front(), "HEX文件的基地址:0x00000000\r\n");
  EXPECT_EQ(Image().baseAddress, 0u);
  // The last record lies at 0x00010000 with the base still 0, so its single byte makes the length
  // 0x10000 + 1.
  EXPECT_EQ(Image().length(), 0x10001u);
  EXPECT_EQ(Image().bytes[0], 1);
  EXPECT_EQ(Image().bytes[2], 2);
  EXPECT_EQ(Image().bytes[0x10000], 3);
}

// Two records that give one address different bytes: which would the device
// get? Neither; the load names the address and both lines.
TEST_F(LoaderTest, RecordsGivingOneAddressDifferentBytesEndTheLoad) {
  struct Case {
    const char* name;
    std::string text;
    std::string line;    // the log's line
    std::string reason;  // kytflash's
  };
  const auto code = test::PatternBytes(0x200, 5);
  auto slice = [&](std::size_t from, std::size_t n) {
    return std::vector<uint8_t>(code.begin() + static_cast<std::ptrdiff_t>(from),
                                code.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  // A boot loader whose last code record runs to 0x7FFF, and a version
  // word placed over its last two bytes.
  std::string bootLoader;
  for (uint16_t at = 0; at < 0x200; at += 16) bootLoader += HexLine(0x7E00 + at, 0, slice(at, 16));
  const Case cases[] = {
      {"a version word over the end of the code", bootLoader + HexLine(0x7FFE, 0, {0x04, 0x08}) + EndOfFile(),
       "地址0x00007FFE的数据在第32行和第33行不一致",
       "line 33: address 0x00007FFE already holds a different byte from line 32"},
      {"the same bytes first, the difference at the last byte written",
       ExtendedLinear(0x08020000) + HexLine(0, 0, {1, 2}) + HexLine(2, 0, {3, 4}) + HexLine(2, 0, {3, 9}) +
           EndOfFile(),
       "地址0x08020003的数据在第3行和第4行不一致",
       "line 4: address 0x08020003 already holds a different byte from line 3"},
      {"a 0xFF that a record wrote is no gap",
       HexLine(0, 0, {0xFF, 0xFF}) + HexLine(4, 0, {7}) + HexLine(0, 0, {0xFF, 0}) + EndOfFile(),
       "地址0x00000001的数据在第1行和第3行不一致",
       "line 3: address 0x00000001 already holds a different byte from line 1"},
      {"the earlier record under another extended address, blank lines between",
       ExtendedLinear(0x08020000) + HexLine(0xFFF8, 0, slice(0, 16)) + "\r\n\r\n" +
           ExtendedLinear(0x08030000) + HexLine(0x0007, 0, {static_cast<uint8_t>(~code[15])}) + EndOfFile(),
       "地址0x08030007的数据在第2行和第6行不一致",
       "line 6: address 0x08030007 already holds a different byte from line 2"},
      {"appended after a record out of order",
       HexLine(0x10, 0, {1}) + HexLine(0x00, 0, {2}) + HexLine(0x11, 0, {3}) + HexLine(0x11, 0, {4}) + EndOfFile(),
       "地址0x00000011的数据在第3行和第4行不一致",
       "line 4: address 0x00000011 already holds a different byte from line 3"},
      {"the last record that wrote the byte is named",
       HexLine(0x10, 0, {1}) + HexLine(0x00, 0, {5, 5}) + HexLine(0x10, 0, {1}) + HexLine(0x10, 0, {2}) +
           EndOfFile(),
       "地址0x00000010的数据在第3行和第4行不一致",
       "line 4: address 0x00000010 already holds a different byte from line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Load(HexFile(0x08020000, test::PatternBytes(64))), LoadResult::kOk);
    EXPECT_EQ(Load(c.text), LoadResult::kOverlap);
    const Lines t = Texts();
    ASSERT_EQ(t.size(), 2u);
    // The cases have different bases, so only the start of the row is compared. Two rows in all
    // means that neither the parsed row nor a version row follows a clash.
    EXPECT_TRUE(t[0].starts_with("HEX文件的基地址:0x")) << t[0];
    EXPECT_EQ(t[1], c.line);
    EXPECT_EQ(loader.failureReason(), c.reason);
    EXPECT_EQ(Image().length(), 0u);
  }

  // The log row follows the log's language, so the same clash is loaded again with an English log.
  // The reason checked above is English even though that log is Chinese.
  test::LogFixture english(Language::kEnglish);
  FirmwareLoader englishLoader{english.log};
  EXPECT_EQ(englishLoader.LoadFirmwareText(cases[0].text, "fw.hex"), LoadResult::kOverlap);
  EXPECT_EQ(english.sink.Texts().back(), "Address 0x00007FFE is given different bytes on lines 32 and 33");
}

TEST_F(LoaderTest, TheSameBytesGivenTwiceAndRecordsFillingGapsLoad) {
  const auto bytes = test::PatternBytes(0x30000, 8);
  const std::string file = HexFile(0x08020000, bytes);
  // Every record twice, the second copy in reverse order of the first.
  std::vector<std::string> lines;
  // Splits the text into lines that keep their line end. This relies on the text ending with a
  // line feed: otherwise find would give npos, next would wrap to 0 and the walk would begin again
  // without end.
  for (std::size_t at = 0, next; at < file.size(); at = next) {
    next = file.find('\n', at) + 1;
    lines.push_back(file.substr(at, next - at));
  }
  // The end record is taken off and put back last, so that the repeated records still stand before
  // it and take part in the load.
  const std::string endRecord = lines.back();
  lines.pop_back();
  std::string twice;
  for (const std::string& l : lines) twice += l;
  // Under the last extended address: the records of the last 64 KiB, backwards.
  for (std::size_t k = lines.size(); k-- > 0 && lines[k] != ExtendedLinear(0x08040000);) twice += lines[k];
  // Overlapping records across the 64 KiB boundaries, same bytes.
  for (uint32_t at : {0xFFF8u, 0x1FFF0u, 0x5u}) {
    // Splits an offset into the extended address and the 16-bit record address: 0x1FFF0 becomes
    // 0x08030000 and 0xFFF0, ending right at a 64 KiB boundary. Offset 0xFFF8 crosses one, from
    // 0x0802FFF8 to 0x08030007, and 0x5 covers parts of two earlier 16-byte records.
    twice += ExtendedLinear(0x08020000 + (at & 0xFFFF0000));
    twice += HexLine(static_cast<uint16_t>(at), 0, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 16));
  }
  ASSERT_EQ(Load(twice + endRecord), LoadResult::kOk);
  EXPECT_EQ(Image().bytes, bytes);

  // Records that land in gaps between others, below the image's end, are
  // no overlap whatever the fill there.
  // A record without data past them all still sets the length; one below
  // the end changes nothing.
  const std::string gaps = HexLine(0x20, 0, {1, 2}) + HexLine(0x00, 0, {3}) + HexLine(0x10, 0, {4}) +
                           HexLine(0x01, 0, {5, 6}) + HexLine(0x22, 0, {7}) + HexLine(0x400, 0, {}) +
                           HexLine(0x3F0, 0, {8}) + HexLine(0x3F0, 0, {}) + HexLine(0x0, 0, {}) + EndOfFile();
  ASSERT_EQ(Load(gaps), LoadResult::kOk);
  // The empty record at 0x400 sets the length without writing a byte, so the data at 0x3F0 lie
  // below the end and everything unwritten stays 0xFF. The empty records at 0x3F0 and 0 meet
  // written bytes but give none of their own, so nothing clashes.
  std::vector<uint8_t> want(0x400, 0xFF);
  want[0x3F0] = 8;
  want[0] = 3, want[1] = 5, want[2] = 6, want[0x10] = 4, want[0x20] = 1, want[0x21] = 2, want[0x22] = 7;
  EXPECT_EQ(Image().bytes, want);
}

// The buffer's content must start as fill for every load: bytes 0 to 3 would otherwise show the
// pattern of the 0x8000-byte image, and the length would not be 4 + 1 = 5.
TEST_F(LoaderTest, ShortFileAfterALongOneKeepsNothingOfIt) {
  ASSERT_EQ(Load(HexFile(0x08020000, test::PatternBytes(0x8000, 3))), LoadResult::kOk);
  ASSERT_EQ(Load(HexLine(0x0004, 0, {0xAB}) + EndOfFile()), LoadResult::kOk);
  EXPECT_EQ(Image().bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xAB}));
}

// The middle load stops inside a record that announces 16 bytes and brings 3. A parser that kept
// the pending record, its line count or its base would misread the first record of the third load.
TEST_F(LoaderTest, UnfinishedFileDoesNotDisturbTheNextLoad) {
  const auto bytes = test::PatternBytes(0x100);
  ASSERT_EQ(Load(HexFile(0x08020000, bytes)), LoadResult::kOk);
  const Lines alone = Texts();
  EXPECT_EQ(Load(":10000000010203"), LoadResult::kNoEndRecord);
  ASSERT_EQ(Load(HexFile(0x08020000, bytes)), LoadResult::kOk);
  EXPECT_EQ(Texts(), alone);
  EXPECT_EQ(Image().bytes, bytes);
}

// Whoever took the image, such as a transfer under way, may go on reading it during and after
// another load. The copy of the bytes would show a change made in place, and the last check shows
// that the new image is a separate object.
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
  // Fills the text to exactly the limit, so the end record appended next lies wholly behind it and
  // is not seen. The resize below then drops just enough padding for that record to end on the
  // limit.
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
  // Reads 5 bytes from offset 1: two exist and three are fill. The sixth element of out is not
  // written by this call, so it is left out of the comparison.
  img.Read(1, 6 - 1, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{2, 3, 0xFF, 0xFF, 0xFF}));
  // 0xFFFFFFFE + 6 does not fit in 32 bits and would wrap to 4, inside reach of the image's first
  // bytes. All six must be fill, so the end may not be computed in a way that wraps.
  img.Read(0xFFFFFFFE, 6, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(6, 0xFF));
}

// --- from files ---

class LoaderFileTest : public LoaderTest {
 protected:
  // Binary mode keeps line ends and odd bytes as they are given. The stream is a temporary, so it
  // is closed and the text is on file before the path is returned. Writing the same name again
  // replaces the old content.
  std::string Write(const std::string& name, const std::string& text) {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // The path says what to read and the name is what the rows quote, so the two may differ, as in
  // the tests that load other paths as x.hex.
  LoadResult LoadFile(const std::string& path, const std::string& name) {
    fx.sink.rows.clear();
    return loader.LoadFirmware({path, name});
  }
  test::TempDir tmp;
  // Refers to a path owned by tmp, so it must be declared after it.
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
  // Opening a FIFO to read normally waits for a writer, and there is none here, so a loader that
  // did so would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", dir / "null.hex");
  struct Case {
    const char* name;
    std::string path;
    std::string error;  // the true reason, whatever errno held before
  };
  const Case cases[] = {
      {"missing", (dir / "missing.hex").string(), "No such file or directory"},
      {"a directory", (dir / "folder.hex").string(), "not a regular file (a folder)"},
      {"a FIFO (must not block)", fifo, "not a regular file (a FIFO)"},
      {"a link to a device", (dir / "null.hex").string(), "not a regular file (a character device)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ENOTTY is none of the expected reasons, so an error text built from a stale errno would show
    // up at once.
    errno = ENOTTY;
    EXPECT_EQ(LoadFile(c.path, "x.hex"), LoadResult::kOpenFailed);
    EXPECT_EQ(Texts(), Lines{"文件打开失败"});
    EXPECT_EQ(loader.openError(), c.error);
    EXPECT_EQ(loader.bytesRead(), 0u);
    EXPECT_NE(loader.image(), before);
    EXPECT_EQ(loader.image()->length(), 0u);
    // Loads the good file again so that the next case also starts from an image with content. The
    // pointer in before keeps the very first image alive, so its address cannot be reused and the
    // inequality above stays meaningful.
    ASSERT_EQ(LoadFile((dir / "good.hex").string(), "good.hex"), LoadResult::kOk);
  }
}

// The line about a cut file is for files longer than the image capacity
// only: a file of exactly that size is read whole.
TEST_F(LoaderFileTest, OnlyAFileLongerThan10MiBIsSaidToBeCut) {
  std::string text = HexLine(0, 0, {1, 2, 3});
  // The padding is what remains after the data record and the end record, so the end record
  // finishes exactly on the last byte that counts.
  text.append(IMAGE_CAPACITY - text.size() - EndOfFile().size(), '\n');
  text += EndOfFile();
  ASSERT_EQ(text.size(), IMAGE_CAPACITY);
  ASSERT_EQ(LoadFile(Write("exact.hex", text), "exact.hex"), LoadResult::kOk);
  EXPECT_EQ(Texts().back(), "转换后的BIN文件：exact.hex.bin,3Byte");
  EXPECT_EQ(Image().length(), 3u);

  // The extra line feed is the only thing past the limit. The end record is complete before it, so
  // the load succeeds and the row about the cut comes after the size row.
  ASSERT_EQ(LoadFile(Write("longer.hex", text + "\n"), "longer.hex"), LoadResult::kOk);
  EXPECT_EQ(Texts().back(), "固件文件超过10MiB，只读取了前10MiB");
}

// An end-of-file record right at the end of the file needs no line end;
// anything else after its checksum is still a bad line end, and other
// records still need theirs.
TEST_F(LoaderFileTest, EndOfFileRecordAtTheVeryEndNeedsNoLineEnd) {
  const std::string rec = HexLine(0, 0, {1, 2, 3});
  const std::string base0 = "HEX文件的基地址:0x00000000\r\n";
  const Lines loaded = {base0, kParsed, kNoBoot, kNoApp, "转换后的BIN文件：x.hex.bin,3Byte"};
  // No parsed row and a size of 0: a cut end record is treated like one that is absent, even
  // though the data record before it was good.
  const Lines unfinished = {base0, kNoBoot, kNoApp, "转换后的BIN文件：x.hex.bin,0Byte"};
  struct Case {
    const char* name;
    std::string text;
    LoadResult result;
    Lines lines;
  };
  // The end record's bytes add up to 1, so FF is its right checksum and FE a wrong one. Being last
  // in the file does not excuse that: the checksum is still checked. The data record without a
  // line end is not accepted at all, which is why its rows lack even the base.
  const Case cases[] = {
      {"no line end", rec + ":00000001FF", LoadResult::kOk, loaded},
      {"CR alone", rec + ":00000001FF\r", LoadResult::kOk, loaded},
      {"after blank lines", "\r\n" + rec + "\n\n:00000001FF", LoadResult::kOk, loaded},
      {"checksum wrong", rec + ":00000001FE", LoadResult::kBadChecksum, {base0, "ERROR:check sum error"}},
      {"a space after it", rec + ":00000001FF ", LoadResult::kBadLine, {base0, "ERROR:Unavailable line"}},
      {"CR and something else", rec + ":00000001FF\rx", LoadResult::kBadLine, {base0, "ERROR:Unavailable line"}},
      {"cut in its checksum", rec + ":00000001F", LoadResult::kNoEndRecord, unfinished},
      {"a data record without its line end", HexLine(0, 0, {1, 2, 3}, ""), LoadResult::kNoEndRecord,
       {kNoBoot, kNoApp, "转换后的BIN文件：x.hex.bin,0Byte"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadFile(Write("x.hex", c.text), "x.hex"), c.result);
    EXPECT_EQ(Texts(), c.lines);
    EXPECT_EQ(Image().length(), c.result == LoadResult::kOk ? 3u : 0u);
    // Text in memory is a whole file too.
    EXPECT_EQ(Load(c.text, "x.hex"), c.result);
    EXPECT_EQ(Texts(), c.lines);
  }
  // The line of the record, for a failure that names it.
  ASSERT_EQ(LoadFile(Write("x.hex", rec + "\n:00000001FE"), "x.hex"), LoadResult::kBadChecksum);
  EXPECT_EQ(loader.failureReason(), "line 3: the record's checksum is 0xFE where its bytes need 0xFF");
}

// A file of exactly the text the loader takes ends there: the one byte read
// past it tells, so its last end-of-file record needs no line end either.
// Past that limit nothing counts, a line end neither.
TEST_F(LoaderFileTest, EndOfFileRecordRightAtTheLimit) {
  std::string text = HexLine(0, 0, {1, 2, 3});
  // 11 is the length of the end record without a line end, so the text comes to the limit exactly.
  text.append(FIRMWARE_TEXT_MAX - text.size() - 11, '\n');
  text += ":00000001FF";
  ASSERT_EQ(text.size(), FIRMWARE_TEXT_MAX);
  ASSERT_EQ(LoadFile(Write("exact.hex", text), "exact.hex"), LoadResult::kOk);
  EXPECT_EQ(Texts().back(), "转换后的BIN文件：exact.hex.bin,3Byte");
  EXPECT_EQ(loader.bytesRead(), FIRMWARE_TEXT_MAX);

  // With one more byte in the file, the end record no longer stands at the file's end, and the
  // line feed that would finish it lies past the limit. It is therefore not accepted, although the
  // same record loaded a moment ago.
  EXPECT_EQ(LoadFile(Write("longer.hex", text + "\n"), "longer.hex"), LoadResult::kNoEndRecord);
  EXPECT_EQ(Texts().back(), "固件文件超过10MiB，只读取了前10MiB");
  EXPECT_EQ(loader.bytesRead(), FIRMWARE_TEXT_MAX + 1);
}

// A huge file, or one whose size says nothing and whose text never ends, is
// read no further than the text the loader takes and one byte more.
TEST_F(LoaderFileTest, HugeAndEndlessFilesAreReadNoFurtherThanTheLoaderTakes) {
  const std::string zeros = Write("zeros.hex", "");
  // Sets the size to 8 GiB without writing it, so the content reads as zeros. NULs between records
  // are skipped like blanks, which is why the result is a lacking end record and not a bad line.
  ASSERT_EQ(::truncate(zeros.c_str(), off_t{8} << 30), 0);
  EXPECT_EQ(LoadFile(zeros, "zeros.hex"), LoadResult::kNoEndRecord);
  EXPECT_EQ(loader.bytesRead(), FIRMWARE_TEXT_MAX + 1);
  EXPECT_EQ(Texts().back(), "固件文件超过10MiB，只读取了前10MiB");
  EXPECT_EQ(Image().length(), 0u);

  // Its size is 0, and the one byte past the text is more than it gives.
  std::filesystem::create_symlink("/proc/self/pagemap", dir / "pagemap.hex");
  // On Linux this entry takes reads only in multiples of 8 bytes, so the single-byte read past the
  // limit fails with EINVAL. A read error at that point is reported like a failed open, with the
  // bytes read so far, and whatever was read is not used.
  EXPECT_EQ(LoadFile((dir / "pagemap.hex").string(), "pagemap.hex"), LoadResult::kOpenFailed);
  EXPECT_EQ(loader.bytesRead(), FIRMWARE_TEXT_MAX);
  EXPECT_EQ(loader.openError(), "cannot be read after " + std::to_string(FIRMWARE_TEXT_MAX) + " bytes: Invalid argument");
  EXPECT_EQ(Image().length(), 0u);
}

// A file is read in pieces: the record that wrote an address first may lie
// in a piece long gone when another gives it a different byte.
TEST_F(LoaderFileTest, DifferentBytesNameTheEarlierLineFromAnEarlierPiece) {
  const auto bytes = test::PatternBytes(0x30000, 4);
  std::string text = HexFile(0x08020000, bytes);
  // Takes off the end record so that more records can follow and still count.
  text.resize(text.size() - EndOfFile().size());
  // At 0x08020010, written by the second record after the first extended address.
  const std::string earlier = HexLine(0x0010, 0, std::vector<uint8_t>(bytes.begin() + 0x10, bytes.begin() + 0x20));
  // The extended address record is 17 characters and a 16-byte data record 45, line ends included.
  // Finding the text at 17 + 45 proves that it is the third line, the one the messages must name.
  ASSERT_EQ(text.find(earlier), std::size_t{17 + 45});
  ASSERT_GT(text.size(), 2u * 256 * 1024) << "the later record must lie in a later piece";
  text += ExtendedLinear(0x08020000) + HexLine(0x0014, 0, {static_cast<uint8_t>(~bytes[0x14])}) + EndOfFile();
  // Each line ends with one line feed, so their number is that of the last line, the end record.
  // The clashing record is the line before it.
  const std::size_t later = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) - 1;
  ASSERT_EQ(LoadFile(Write("twice.hex", text), "twice.hex"), LoadResult::kOverlap);
  EXPECT_EQ(Texts().back(), "地址0x08020014的数据在第3行和第" + std::to_string(later) + "行不一致");
  EXPECT_EQ(loader.failureReason(), "line " + std::to_string(later) +
                                        ": address 0x08020014 already holds a different byte from line 3");
  EXPECT_EQ(loader.failureLine(), later);
}

// --- the released files' digests ---

std::string DigestOf(const std::string& text) {
  // The size is passed along, so NULs inside the text are part of the digest.
  return Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The digest is of the whole file as read, text after the end-of-file
// record too (here far past the first piece read), and only with a list, a
// required digest or when asked for.
TEST_F(LoaderFileTest, AListedFileLoadsWithTheDigestOfAllItsBytes) {
  const auto bytes = test::PatternBytes(256);
  // The line feeds after the end record add nothing to the image but do change the digest, so a
  // loader that stopped reading at the end record would get another value.
  const std::string text = HexFile(0x08020000, bytes) + std::string(600 * 1024, '\n');
  const std::string path = Write("app.hex", text);
  ASSERT_EQ(LoadFile(path, "app.hex"), LoadResult::kOk);
  EXPECT_EQ(Image().fileSha256, "");
  loader.SetFileDigestWanted(true);
  ASSERT_EQ(LoadFile(path, "app.hex"), LoadResult::kOk);
  EXPECT_EQ(Image().fileSha256, DigestOf(text));
  // Switched off again, so the digest found next can only come from there being a list.
  loader.SetFileDigestWanted(false);

  // The list is found by its name beside the firmware file, without the loader being told. Both
  // accepted forms appear, two spaces and a space with an asterisk, and the entry for another file
  // comes first so that the name has to be matched.
  Write("SHA256SUMS", std::string(64, '0') + "  other.hex\n" + DigestOf(text) + " *app.hex\n");
  ASSERT_EQ(LoadFile(path, "app.hex"), LoadResult::kOk) << loader.failureReason();
  EXPECT_EQ(Texts().back(), "转换后的BIN文件：app.hex.bin,256Byte");
  EXPECT_EQ(Image().bytes, bytes);
  EXPECT_EQ(Image().fileSha256, DigestOf(text));
  EXPECT_EQ(loader.bytesRead(), text.size());

  // The list is still in place, so this load has to satisfy both it and the required digest.
  loader.SetRequiredSha256(DigestOf(text));
  ASSERT_EQ(LoadFile(path, "app.hex"), LoadResult::kOk) << loader.failureReason();
}

// Whatever stands in the way, the file is refused before any of it becomes
// the image: the image loaded before is not kept either.
TEST_F(LoaderFileTest, AFileTheListOrTheRequiredDigestDoesNotVouchForIsRefused) {
  const std::string text = HexFile(0x08020000, test::PatternBytes(256));
  const std::string digest = DigestOf(text);
  const std::string other(64, 'b');
  const std::string list = "SHA256SUMS";
  struct Case {
    const char* name;
    std::string list;      // the list's text; empty: no list
    std::string required;  // SetRequiredSha256
    std::string reason;
  };
  // The entry is looked up by name, so the right digest under app2.hex does not help. The
  // oversized list has DIGEST_LIST_MAX - 10 zeros, 10 characters for the name part and 20 line
  // feeds, which is 20 over the limit, and it is refused for its size before its lines are judged.
  // In the last case the list agrees, yet the required digest still decides.
  const Case cases[] = {
      {"listed with another digest", other + "  app.hex\n", "",
       "the file's SHA-256 is " + digest + ", not the " + other + " that SHA256SUMS lists"},
      {"not listed", digest + "  app2.hex\n", "", list + " does not list app.hex"},
      {"an empty list", "\n", "", list + ": line 1: an empty line"},
      {"a malformed list", digest + " app.hex\n", "",
       list + ": line 1: the digest must be followed by two spaces, or a space and '*', then the file's name"},
      {"a list larger than 1 MiB", std::string(DIGEST_LIST_MAX - 10, '0') + "  app.hex\n" + std::string(20, '\n'),
       "", list + " is larger than 1 MiB, too large for a list of digests"},
      {"another digest required", "", other, "the file's SHA-256 is " + digest + ", not the " + other + " required"},
      {"listed, but another required", digest + "  app.hex\n", other,
       "the file's SHA-256 is " + digest + ", not the " + other + " required"},
  };
  const std::string path = Write("app.hex", text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list and the required digest of the previous case must both go before the good load
    // below, or that load would be refused too.
    std::filesystem::remove(dir / list);
    loader.SetRequiredSha256("");
    ASSERT_EQ(LoadFile(path, "app.hex"), LoadResult::kOk);
    const auto before = loader.image();
    if (!c.list.empty()) Write("SHA256SUMS", c.list);
    loader.SetRequiredSha256(c.required);
    EXPECT_EQ(LoadFile(path, "app.hex"), LoadResult::kFileCheckFailed);
    // A single row, without even the base address: the check is over before anything of the file's
    // content is reported.
    EXPECT_EQ(Texts(), Lines{"固件文件校验失败：" + c.reason});
    EXPECT_EQ(loader.failureReason(), c.reason);
    EXPECT_NE(loader.image(), before);
    EXPECT_EQ(loader.image()->length(), 0u);
  }
}

TEST_F(LoaderFileTest, AListThatIsNoRegularFileOrAFileTooLongToCheckIsRefused) {
  const std::string text = HexFile(0x08020000, test::PatternBytes(16));
  const std::string path = Write("app.hex", text);
  std::filesystem::create_directory(dir / "SHA256SUMS");
  EXPECT_EQ(LoadFile(path, "app.hex"), LoadResult::kFileCheckFailed);
  EXPECT_EQ(loader.failureReason(), "SHA256SUMS cannot be read: not a regular file (a folder)");
  std::filesystem::remove(dir / "SHA256SUMS");
  // The link's target does not exist, so opening it fails just as for an absent name. The two must
  // be told apart: no entry means that there is no list, while an entry that cannot be read
  // refuses the file.
  std::filesystem::create_symlink(dir / "gone", dir / "SHA256SUMS");
  EXPECT_EQ(LoadFile(path, "app.hex"), LoadResult::kFileCheckFailed);
  EXPECT_EQ(loader.failureReason(), "SHA256SUMS cannot be read: No such file or directory");
  std::filesystem::remove(dir / "SHA256SUMS");

  // Past 10 MiB the loader reads no further, so it cannot vouch for the rest.
  const std::string longer = text + std::string(IMAGE_CAPACITY, '\n');
  Write("long.hex", longer);
  // The digest listed is right for the whole file, so only the length can be the reason for the
  // refusal. Without a list or a required digest such a file would load, with a row saying that it
  // was cut.
  Write("SHA256SUMS", DigestOf(longer) + "  long.hex\n");
  EXPECT_EQ(LoadFile((dir / "long.hex").string(), "long.hex"), LoadResult::kFileCheckFailed);
  EXPECT_EQ(loader.failureReason(), "the file is longer than 10 MiB: its digest cannot be checked");
}

}  // namespace
}  // namespace kyt
