// Bad firmware files: the committed ones in tests/data/bad/ and three made
// at run time (a file over 10 MiB, a FIFO and a folder named x.hex), each
// with the loader's result and its log lines as the window shows them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/image_loader.h"
#include "protocol/frame.h"
#include "support/hex_builder.h"

namespace kyt::test {

using Lines = std::vector<std::string>;

// The closing CR LF is part of the expected text of both base address lines; the messages below
// have none.
inline const std::string kBase0802 = "HEX文件的基地址:0x08020000\r\n";
inline const std::string kBase0800 = "HEX文件的基地址:0x08000000\r\n";
inline const std::string kNoBoot = "未找到Bootloader版本";
inline const std::string kNoApp = "未找到APP版本";
inline const std::string kBadLine = "ERROR:Unavailable line";
inline const std::string kOpenFailed = "文件打开失败";
// The name keeps its own extension: "truncated.hex" with 0 bytes ends in
// "truncated.hex.bin,0Byte".
inline std::string SizeReport(const std::string& name, int bytes) {
  return "转换后的BIN文件：" + name + ".bin," + std::to_string(bytes) + "Byte";
}

// The name picks the file in BadFilePath, labels failures through PrintTo and becomes the test
// name, so it must be unique in the table.
struct BadFile {
  const char* name;  // in tests/data/bad/, or made by BadFilePath
  LoadResult result;
  Lines lines;
  std::string reason;  // FirmwareLoader::failureReason(), what kytflash tells
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in BadFile's namespace;
// without it a failure would print the struct's raw bytes.
inline void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

inline std::vector<BadFile> BadFileCases() {
  // Shared by the four kNoEndRecord cases, whose log lines differ although the reason is the same.
  const std::string noEnd = "no end-of-file record in the HEX file";
  const std::string notOpened = "the file cannot be opened";
  return {
      BadFile{"bad_checksum.hex", LoadResult::kBadChecksum, {kBase0802, "ERROR:check sum error"},
              "line 3: the record's checksum is 0xE9 where its bytes need 0xE8"},
      BadFile{"bad_line_end.hex", LoadResult::kBadLine, {kBase0802, kBadLine},
              "line 3: a space after the checksum where the line should end"},
      BadFile{"truncated.hex", LoadResult::kNoEndRecord,
              {kBase0802, kNoBoot, kNoApp, SizeReport("truncated.hex", 0)}, noEnd},
      BadFile{"no_end_record.hex", LoadResult::kNoEndRecord, {kBase0800, kNoBoot, kNoApp, "错误的固件"}, noEnd},
      BadFile{"non_hex_characters.hex", LoadResult::kBadLine, {kBase0802, kBadLine},
              "line 3: 'G' in a record, where only hex digits may stand"},
      BadFile{"damaged_colon.hex", LoadResult::kBadLine, {kBase0802, kBadLine},
              "line 3: ';' outside a record (a record starts with ':')"},
      BadFile{"missing_colon.hex", LoadResult::kBadLine, {kBase0802, kBadLine},
              "line 3: '1' outside a record (a record starts with ':')"},
      BadFile{"extended_segment_address.hex", LoadResult::kBadLine, {kBase0802, kBadLine},
              "line 3: extended segment address record (type 02) is not supported"},
      BadFile{"unknown_record_type.hex", LoadResult::kBadLine, {kBase0802, kBadLine},
              "line 3: unknown record type 06"},
      BadFile{"record_outside_buffer.hex", LoadResult::kOutsideBuffer, {kBase0802, kBadLine},
              "line 4: data at 0x08C00000 reach past the 10 MiB image (0x08020000 to 0x08A1FFFF)"},
      BadFile{"data_below_later_base.hex", LoadResult::kOutsideBuffer,
              {"HEX文件的基地址:0x00000000\r\n", kBadLine},
              "line 3: the first extended linear address record sets the base 0x08020000 above the data of "
              "line 1 (at 0x00000000)"},
      BadFile{"overlapping_records.hex", LoadResult::kOverlap,
              {"HEX文件的基地址:0x00000000\r\n", "地址0x00007FFE的数据在第32行和第33行不一致"},
              "line 33: address 0x00007FFE already holds a different byte from line 32"},
      BadFile{"wrong_base_short_image.hex", LoadResult::kWrongFirmware,
              {kBase0800, "HEX文件解析完成", "bootloader Version:V1.2.3", kNoApp, "错误的固件"},
              "wrong firmware: shorter than its boot area"},
      BadFile{"extended_address_wrong_length.hex", LoadResult::kBadLine, {kBadLine},
              "line 1: extended linear address record with 3 data bytes (it takes 2)"},
      BadFile{"empty.hex", LoadResult::kNoEndRecord, {kNoBoot, kNoApp, SizeReport("empty.hex", 0)}, noEnd},
      BadFile{"binary.hex", LoadResult::kBadLine, {kBadLine},
              "line 1: byte 0x7F outside a record (a record starts with ':')"},
      BadFile{"over_10_mib.hex", LoadResult::kNoEndRecord,
              {kBase0802, kNoBoot, kNoApp, SizeReport("over_10_mib.hex", 0),
               "固件文件超过10MiB，只读取了前10MiB"},
              noEnd},
      BadFile{"fifo/x.hex", LoadResult::kOpenFailed, {kOpenFailed}, notOpened},
      BadFile{"folder/x.hex", LoadResult::kOpenFailed, {kOpenFailed}, notOpened}};
}

// The case's name as a test name.
inline std::string BadFileTestName(const ::testing::TestParamInfo<BadFile>& info) {
  // GoogleTest takes only letters, digits and underscores here, so "fifo/x.hex" becomes
  // "fifo_x_hex". Names that differ only in punctuation would collide.
  std::string n = info.param.name;
  for (char& ch : n) {
    // The cast matters because isalnum is undefined for negative char values other than EOF.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
}

// The path of the case's file, making it in `dir` first when it is not
// committed.
inline std::filesystem::path BadFilePath(const std::filesystem::path& dir, const std::string& name) {
  namespace fs = std::filesystem;
  // The three names tested in this function must match the table's spelling exactly.
  if (name == "over_10_mib.hex") {
    // Good records, then blank lines up to past IMAGE_CAPACITY, then the
    // end record: it lies beyond what is read, so the load is unfinished.
    std::string text = ExtendedLinear(APP_START_ADDRESS) + HexLine(0, 0, PatternBytes(16, 3));
    // The two records in front take 17 and 45 characters with their line ends, so the end record
    // starts 62 bytes past IMAGE_CAPACITY.
    text.append(IMAGE_CAPACITY, '\n');
    text += EndOfFile();
    // Binary mode writes the line ends as built. The temporary stream is flushed and closed at the
    // end of this statement, before the path is handed out. It creates no folder, so `dir` must
    // already exist.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  if (name == "fifo/x.hex") {
    fs::create_directories(dir / "fifo");
    // mkfifo fails if the path exists, so this case can be made only once per `dir`. EXPECT is
    // used because ASSERT cannot return from a function with a result; the path is returned even
    // after a failure.
    EXPECT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    return dir / name;
  }
  if (name == "folder/x.hex") {
    // Makes x.hex itself a folder, parents included; unlike the FIFO, repeating this does no harm.
    fs::create_directories(dir / name);
    return dir / name;
  }
  // `dir` plays no part for committed files, and nothing checks that the file is there. A new case
  // made at run time needs its own branch above, or its name is looked up here.
  return fs::path(KYT_TEST_DATA_DIR) / "bad" / name;
}

}  // namespace kyt::test
