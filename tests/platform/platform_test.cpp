// Files, folders and the clock through the platform layer, on the real
// system: the loader and the catalogue rest on these.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8_path.h"
#include "firmware/firmware_catalogue.h"
#include "firmware/image_loader.h"
#include "platform/append_file.h"
#include "platform/file_reader.h"
#include "platform/folder_identity.h"
#include "platform/local_time.h"
#include "support/hex_builder.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
 protected:
  // Writes `bytes` to <dir>/<utf8Name> and returns its path as UTF-8.
  std::string Write(const std::string& utf8Name, const std::string& bytes) {
    const fs::path path = dir_ / PathFromUtf8(utf8Name);
    std::ofstream(path, std::ios::binary) << bytes;
    return Utf8FromPath(path);
  }

  test::TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
};

TEST_F(PlatformTest, ReaderReadsTheWholeFileInPiecesAndKnowsItsSize) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7);
  const std::string path = Write("data.bin", text);

  platform::FileReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  EXPECT_EQ(reader.size(), text.size());
  std::string got;
  char buffer[300];
  for (;;) {
    const std::ptrdiff_t n = reader.Read(buffer, &error);
    ASSERT_GE(n, 0) << error;
    if (n == 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, text);
}

TEST_F(PlatformTest, ReaderRefusesWhatIsNoFileWithTheSystemsReason) {
  const struct {
    const char* name;
    fs::path path;
  } cases[] = {
      {"missing", dir_ / "missing.hex"},
      {"folder", dir_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileReader reader;
    std::string error;
    EXPECT_FALSE(reader.Open(Utf8FromPath(c.path), &error));
    EXPECT_FALSE(error.empty());
  }
}

// Names outside ASCII reach the system whole: on Windows a narrow path
// would go through the ANSI code page and lose them.
TEST_F(PlatformTest, LoaderAndCatalogueTakeNamesInAnyScript) {
  const std::vector<uint8_t> image = test::PatternBytes(100);
  const std::string hex = test::HexFile(0x08020000, image);
  ASSERT_TRUE(fs::create_directories(dir_ / PathFromUtf8("固件.hex")));
  Write("固件.hex/升级-V1.hex", hex);
  Write("ÄÖ-Ω.HEX", hex);
  Write("readme.txt", "not firmware");

  const FirmwareScan scan = ScanFirmwareFolder(dir_);
  ASSERT_EQ(scan.rows.size(), 2u);
  EXPECT_EQ(scan.rows[0].fileName, "ÄÖ-Ω.HEX");
  EXPECT_EQ(scan.rows[1].fileName, "升级-V1.hex");

  test::LogFixture fx;
  FirmwareLoader loader(fx.log);
  for (const FirmwareEntry& entry : scan.rows) {
    SCOPED_TRACE(entry.fileName);
    ASSERT_EQ(loader.LoadFirmware(entry), LoadResult::kOk) << loader.openError();
    EXPECT_EQ(loader.image()->bytes, image);
  }
}

TEST_F(PlatformTest, FolderIdentityFollowsTheFolderNotTheSpelling) {
  ASSERT_TRUE(fs::create_directories(dir_ / "a" / "b"));
  ASSERT_TRUE(fs::create_directories(dir_ / "c"));
  Write("file.hex", "x");

  const auto a = platform::IdentifyFolder(dir_ / "a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(platform::IdentifyFolder(dir_ / "a" / "b" / ".."), a);
  EXPECT_EQ(platform::IdentifyFolder(dir_ / "." / "a"), a);
  EXPECT_NE(platform::IdentifyFolder(dir_ / "c"), a);
  EXPECT_NE(platform::IdentifyFolder(dir_ / "a" / "b"), a);
  EXPECT_EQ(platform::IdentifyFolder(dir_ / "file.hex"), std::nullopt);
  EXPECT_EQ(platform::IdentifyFolder(dir_ / "missing"), std::nullopt);
}

TEST_F(PlatformTest, AppendFileOnlyEverAddsWholeLines) {
  // A name in another script, a file that is there already, and a second
  // writer on the same file: every line stays whole, none is replaced.
  const std::string path = Write("记录.jsonl", "old line\n");
  platform::AppendFile first;
  platform::AppendFile second;
  std::string error;
  ASSERT_TRUE(first.Open(path, &error)) << error;
  ASSERT_TRUE(second.Open(path, &error)) << error;
  ASSERT_TRUE(first.Append("{\"n\":1}", &error)) << error;
  ASSERT_TRUE(second.Append("{\"n\":2}", &error)) << error;
  ASSERT_TRUE(first.Append("{\"n\":3}", &error)) << error;
  first.Close();
  second.Close();
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "old line\n{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n");
}

TEST_F(PlatformTest, AppendFileThatCannotBeOpenedSaysWhy) {
  platform::AppendFile file;
  std::string error;
  EXPECT_FALSE(file.Open(Utf8FromPath(dir_ / "missing" / "record.jsonl"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(file.IsOpen());
  error.clear();
  EXPECT_FALSE(file.Append("line", &error));
  EXPECT_FALSE(error.empty());
  // A folder is not a file to append to.
  error.clear();
  EXPECT_FALSE(file.Open(Utf8FromPath(dir_), &error));
  EXPECT_FALSE(error.empty());
}

// The stamp's clock agrees with the C library's local time (same zone).
TEST(LocalTime, AgreesWithTheLibrarysLocalTime) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The system clock, as the program reads it: time() reads a coarser one
    // that may still be in the last second when this one is not.
    const auto wallSeconds = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    const std::time_t before = wallSeconds();
    const platform::LocalTime t = platform::LocalTimeNow();
    const std::time_t after = wallSeconds();
    if (before != after) continue;  // a second passed between: read again
    const std::tm* lib = std::localtime(&before);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(t.hour, lib->tm_hour);
    EXPECT_EQ(t.minute, lib->tm_min);
    EXPECT_EQ(t.second, lib->tm_sec);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LT(t.millisecond, 1000);
    return;
  }
  GTEST_FAIL() << "the second changed during every reading";
}

}  // namespace
}  // namespace kyt
