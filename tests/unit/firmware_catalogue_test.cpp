#include "firmware/firmware_catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <chrono>
#include <string>
#include <vector>

#include "support/fake_launcher.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;
using test::FixedClock;
using test::RecordingLog;
using test::TempDir;

// A four-byte image at address 0 with no version blocks.
constexpr const char* kTinyHex = ":0400000001020304F2\n:00000001FF\n";

class RecordingList final : public FirmwareListView {
 public:
  void SetFirmwareItems(const std::vector<std::string>& names) override {
    items = names;
    // Filling the list drops the selection, so a row number found here after a refresh was
    // selected after the fill, not before it.
    selected = -1;
    ++fills;
  }
  void SelectFirmware(int index) override { selected = index; }
  std::vector<std::string> items;
  int selected = -2;  // never set
  int fills = 0;
};

void WriteFile(const fs::path& p, const std::string& text = kTinyHex) {
  // Missing parent folders are made on the way, so a layout line such as "f old.hex/x.hex" needs
  // no "d" line for its folder. An existing file is overwritten.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Builds a folder from lines: "d name/" a folder, "f name" a file with the
// tiny HEX text, "l name -> target" a symbolic link, "p name" a FIFO.
void Build(const fs::path& root, const std::vector<std::string>& layout) {
  fs::create_directories(root);
  for (const std::string& line : layout) {
    // Skips the kind letter and the blank after it.
    const std::string rest = line.substr(2);
    switch (line[0]) {
      case 'd': fs::create_directories(root / rest); break;
      case 'f': WriteFile(root / rest); break;
      case 'l': {
        const auto arrow = rest.find(" -> ");
        const fs::path link = root / rest.substr(0, arrow);
        fs::create_directories(link.parent_path());
        // The target is stored as written, so it counts from the link's own folder:
        // "sub.hex/up.hex -> .." leads back to the root of the layout. For "dead.hex ->
        // nowhere.hex" the arrow is at 8 and the target begins at 12. The target need not exist.
        fs::create_symlink(rest.substr(arrow + 4), link);
        break;
      }
      // The parent folder must already exist here, unlike for files and links. A failed assertion
      // leaves Build but not the test that called it.
      case 'p': ASSERT_EQ(::mkfifo((root / rest).c_str(), 0600), 0); break;
      default: FAIL() << "bad layout line " << line;
    }
  }
}

std::vector<std::string> RelativePaths(const FirmwareScan& scan, const fs::path& root) {
  std::vector<std::string> out;
  for (const FirmwareEntry& e : scan.rows) {
    // The relation is worked out from the text alone, without following links, so a row reached
    // through a link keeps the link's name.
    out.push_back(fs::path(e.path).lexically_relative(root).string());
    EXPECT_EQ(fs::path(e.path).filename().string(), e.fileName);
  }
  return out;
}

TEST(IsHexName, MatchesTheExtensionInAnyCase) {
  struct Case {
    const char* name;
    bool match;
  };
  // The name must end in a dot and the three letters, in any case. ".hex" alone counts, although
  // std::filesystem would see a name without an extension there. The last entry has a two-byte
  // letter in place of the 'e' and must not match.
  const Case cases[] = {
      {"a.hex", true},  {"A.HEX", true},     {"b.Hex", true},     {".hex", true},
      {"a.hexx", false}, {"a.he", false},    {"hex", false},      {"a.hex.txt", false},
      {"", false},      {"固件.HEX", true},   {"a_hex", false},    {"a.h\xC3\xA9x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHexName(c.name), c.match) << c.name;
}

TEST(ScanFirmwareFolder, FindsTheRowsOfEachFolderLayout) {
  struct Case {
    const char* name;
    std::vector<std::string> layout;
    std::vector<std::string> rows;
  };
  // A folder is entered just when its own name matches too, so old/y.hex is not found but
  // old.hex/x.hex is, at the place where old.hex falls in the order. Names that differ in case
  // alone are put in byte order, 'A' before 'a'. A folder reachable in several ways gives its rows
  // once, under the first name in the order, which also ends the link loops.
  const std::vector<Case> cases = {
      {"two files", {"f a.hex", "f b.hex"}, {"a.hex", "b.hex"}},
      {"only a note", {"f notes.txt"}, {}},
      {"sorted ignoring case", {"f c.hex", "f B.HEX", "f a.Hex"}, {"a.Hex", "B.HEX", "c.hex"}},
      {"names equal but for case", {"f A.hex", "f a.hex"}, {"A.hex", "a.hex"}},
      {"matching sub-folder searched where met",
       {"f a.hex", "f z.hex", "f old.hex/x.hex", "f old/y.hex"},
       {"a.hex", "old.hex/x.hex", "z.hex"}},
      {"nested matching folders",
       {"f m.hex/n.hex/deep.hex", "f m.hex/b.hex", "f m.hex/z.hex"},
       {"m.hex/b.hex", "m.hex/n.hex/deep.hex", "m.hex/z.hex"}},
      {"Chinese names", {"f 固件2.hex", "f 固件1.HEX"}, {"固件1.HEX", "固件2.hex"}},
      {"FIFO and dangling link are no rows", {"p pipe.hex", "l dead.hex -> nowhere.hex"}, {}},
      {"link to a file is a row", {"f real.bin", "l link.hex -> real.bin"}, {"link.hex"}},
      {"link loop to the folder itself", {"f a.hex", "l loop.hex -> ."}, {"a.hex"}},
      {"link loop to the parent",
       {"f a.hex", "f sub.hex/in.hex", "l sub.hex/up.hex -> .."},
       {"a.hex", "sub.hex/in.hex"}},
      {"one folder through two links searched once",
       {"f t.hex/x.hex", "l u.hex -> t.hex", "l v.hex -> t.hex"},
       {"t.hex/x.hex"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that no layout sees the files of the one before.
    TempDir dir;
    const fs::path root = dir.path() / "kyt-firmware";
    Build(root, c.layout);
    EXPECT_EQ(RelativePaths(ScanFirmwareFolder(root), root), c.rows);
  }
}

TEST(ScanFirmwareFolder, MissingFolderGivesNoRows) {
  TempDir dir;
  const FirmwareScan scan = ScanFirmwareFolder(dir.path() / "kyt-firmware");
  EXPECT_TRUE(scan.rows.empty());
  // A missing folder is an ordinary empty result: nothing is thrown, and nothing counts as left
  // out.
  EXPECT_FALSE(scan.leftOut);
}

TEST(ScanFirmwareFolder, KeepsLongNamesAndPathsWhole) {
  TempDir dir;
  const fs::path root = dir.path() / "kyt-firmware";
  const std::string longName = std::string(246, 'n') + ".hex";  // 250 bytes
  // Deep enough that the path passes 511 bytes.
  fs::path folder = root;
  // Each folder name is 204 bytes and ends in .hex, as otherwise the scan would not enter it.
  // Three of them with the 250-byte file name and the separators add 866 bytes to the root's path.
  for (int i = 0; i < 3; ++i) folder /= std::string(200, static_cast<char>('a' + i)) + ".hex";
  WriteFile(folder / longName);
  const FirmwareScan scan = ScanFirmwareFolder(root);
  ASSERT_EQ(scan.rows.size(), 1u);
  EXPECT_EQ(scan.rows[0].fileName, longName);
  EXPECT_EQ(scan.rows[0].path, (folder / longName).string());
  EXPECT_GT(scan.rows[0].path.size(), 700u);
}

TEST(ScanFirmwareFolder, StopsAtTheRowLimit) {
  TempDir dir;
  const fs::path root = dir.path() / "kyt-firmware";
  for (int i = 0; i < 129; ++i) {
    char name[16];
    // Padding to three digits makes the sorted order the numeric one. f128.hex is then the one
    // file beyond the limit of 128, and f127.hex the last row.
    std::snprintf(name, sizeof name, "f%03d.hex", i);
    WriteFile(root / name);
  }
  const FirmwareScan scan = ScanFirmwareFolder(root);
  ASSERT_EQ(scan.rows.size(), MAX_FIRMWARE_ENTRIES);
  EXPECT_TRUE(scan.leftOut);
  EXPECT_EQ(scan.rows.front().fileName, "f000.hex");
  EXPECT_EQ(scan.rows.back().fileName, "f127.hex");
}

// The members are built in the order they are declared, and later ones take references to earlier
// ones or values from them: the log needs the clock and the sink, the catalogue needs the four
// objects above it, and folder_ needs dir_. Reordering them would use objects before they exist.
class CatalogueTest : public ::testing::Test {
 protected:
  FixedClock clock_;
  RecordingLog sink_;
  EventLog log_{clock_, sink_};
  FirmwareLoader loader_{log_};
  RecordingList list_;
  test::FakeLauncher launcher_;
  FirmwareCatalogue catalogue_{log_, loader_, list_, launcher_};
  TempDir dir_;
  fs::path folder_ = dir_.path() / "kyt-firmware";
};

TEST_F(CatalogueTest, RefreshListsTheFilesAndLoadsTheLastRow) {
  // Nothing but an end record, so this file has no data. The four bytes found at the end can come
  // from b.hex alone.
  WriteFile(folder_ / "a.hex", ":00000001FF\n");
  WriteFile(folder_ / "b.hex");
  catalogue_.SetWorkDir(dir_.path().string());
  catalogue_.RefreshFirmwareList();

  EXPECT_EQ(list_.items, (std::vector<std::string>{"a.hex", "b.hex"}));
  EXPECT_EQ(list_.selected, 1);
  ASSERT_EQ(catalogue_.entries().size(), 2u);
  EXPECT_EQ(catalogue_.entries()[1].path, (folder_ / "b.hex").string());
  // The rows of a single load. If the refresh had loaded a.hex on the way, its rows would stand
  // here as well.
  EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{
                            "HEX文件的基地址:0x00000000\r\n", "HEX文件解析完成", "未找到Bootloader版本",
                            "未找到APP版本", "转换后的BIN文件：b.hex.bin,4Byte"}));
  EXPECT_EQ(loader_.image()->length(), 4u);
}

TEST_F(CatalogueTest, RefreshTwiceGivesTheSameRows) {
  WriteFile(folder_ / "a.hex");
  catalogue_.SetWorkDir(dir_.path().string());
  catalogue_.RefreshFirmwareList();
  catalogue_.RefreshFirmwareList();
  EXPECT_EQ(list_.items, std::vector<std::string>{"a.hex"});
  EXPECT_EQ(catalogue_.entries().size(), 1u);
  // The second refresh fills the list anew instead of adding to it.
  EXPECT_EQ(list_.fills, 2);
}

TEST_F(CatalogueTest, EmptyFolderEmptiesTheListAndLogsTheInvalidSelection) {
  WriteFile(folder_ / "notes.txt");
  catalogue_.SetWorkDir(dir_.path().string());
  catalogue_.RefreshFirmwareList();
  EXPECT_TRUE(list_.items.empty());
  // The list was filled with no names, and no row number was selected afterwards.
  EXPECT_EQ(list_.selected, -1);
  EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"当前选择无效，没有找到固件文件"});
}

TEST_F(CatalogueTest, LeftOutFilesAreLoggedOnceBeforeTheLoad) {
  // f1000 to f1129 all have four digits, so they sort by number. Row 127 is f1127.hex, and the two
  // files after it share one message.
  for (int i = 0; i < 130; ++i) WriteFile(folder_ / ("f" + std::to_string(1000 + i) + ".hex"));
  catalogue_.SetWorkDir(dir_.path().string());
  catalogue_.RefreshFirmwareList();
  ASSERT_EQ(list_.items.size(), MAX_FIRMWARE_ENTRIES);
  EXPECT_EQ(list_.selected, 127);
  const std::vector<std::string> rows = sink_.Texts();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "固件文件超过128个，只列出前128个");
  EXPECT_EQ(rows.back(), "转换后的BIN文件：f1127.hex.bin,4Byte");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), rows[0]), 1);
}

TEST_F(CatalogueTest, LoadFirmwareChecksTheIndex) {
  WriteFile(folder_ / "a.hex");
  WriteFile(folder_ / "b.hex");
  catalogue_.SetWorkDir(dir_.path().string());
  catalogue_.RefreshFirmwareList();
  struct Case {
    uint32_t index;
    LoadResult result;
    int selected;
  };
  // The cases build on each other: a refused index must leave the selection of the case before it.
  // With two rows, 2 is the first index out of range, and 0xFFFFFFFF is what -1 becomes as
  // uint32_t.
  const Case cases[] = {{0, LoadResult::kOk, 0},
                        {2, LoadResult::kBadIndex, 0},
                        {1, LoadResult::kOk, 1},
                        {0xFFFFFFFFu, LoadResult::kBadIndex, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    sink_.rows.clear();
    EXPECT_EQ(catalogue_.LoadFirmware(c.index), c.result);
    EXPECT_EQ(list_.selected, c.selected);
    ASSERT_FALSE(sink_.rows.empty());
    if (c.result == LoadResult::kBadIndex) {
      EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"当前选择无效，没有找到固件文件"});
    } else {
      EXPECT_EQ(sink_.Texts().back(), "转换后的BIN文件：" + list_.items[c.index] + ".bin,4Byte");
    }
  }
}

TEST_F(CatalogueTest, RemovedFileIsReportedByTheLoaderAndKeepsItsRow) {
  WriteFile(folder_ / "a.hex");
  catalogue_.SetWorkDir(dir_.path().string());
  catalogue_.RefreshFirmwareList();
  fs::remove(folder_ / "a.hex");
  sink_.rows.clear();
  EXPECT_EQ(catalogue_.LoadFirmware(0), LoadResult::kOpenFailed);
  EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"文件打开失败"});
  // A failed load does not rebuild the list. The row stays until the next refresh.
  EXPECT_EQ(catalogue_.entries().size(), 1u);
  EXPECT_EQ(loader_.image()->length(), 0u);  // the earlier file is not served in its place
}

// Whatever a rebuild finds, the image afterwards is the last row's or
// empty: never that of a file the list no longer shows.
TEST_F(CatalogueTest, RebuildWithNoRowsLeavesNoImageLoaded) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& folder);
    bool keepWorkDir;
  };
  const Case cases[] = {
      {"the last file removed", [](const fs::path& f) { fs::remove(f / "a.hex"); }, true},
      {"the file renamed to another extension",
       [](const fs::path& f) { fs::rename(f / "a.hex", f / "a.hex.old"); }, true},
      {"the folder removed", [](const fs::path& f) { fs::remove_all(f); }, true},
      {"the working directory lost", [](const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the file back for each case, since the case before ended without the folder. The length
    // of 4 is checked first so that the 0 at the end shows a change.
    WriteFile(folder_ / "a.hex");
    catalogue_.SetWorkDir(dir_.path().string());
    catalogue_.RefreshFirmwareList();
    ASSERT_EQ(loader_.image()->length(), 4u);

    c.change(folder_);
    // The file is still on disk in this case. The image must go all the same, because the list no
    // longer shows the file.
    if (!c.keepWorkDir) catalogue_.SetWorkDir(std::nullopt);
    sink_.rows.clear();
    catalogue_.RefreshFirmwareList();
    EXPECT_TRUE(list_.items.empty());
    // Just the last row is compared, because without a working directory another message comes
    // before it.
    EXPECT_EQ(sink_.Texts().back(), "当前选择无效，没有找到固件文件");
    EXPECT_EQ(loader_.image()->length(), 0u);
    fs::remove_all(folder_);
  }
}

TEST_F(CatalogueTest, InvalidSelectionAmongRowsKeepsTheLoadedImage) {
  WriteFile(folder_ / "a.hex");
  catalogue_.SetWorkDir(dir_.path().string());
  catalogue_.RefreshFirmwareList();
  const auto image = loader_.image();
  EXPECT_EQ(catalogue_.LoadFirmware(0xFFFFFFFFu), LoadResult::kBadIndex);
  // An index out of range while rows exist is a slip in the selection, not a change of the files,
  // so the image stays. This differs from a rebuild that finds no rows.
  EXPECT_EQ(loader_.image(), image);
}

// Start upgrade's check of the chosen file against what was loaded.
struct ChosenFileCase {
  const char* name;
  std::function<void(const fs::path& file)> change;
  // kReloaded says that the file was read again, not that it is good: the case with the bad
  // checksum expects it as well.
  FirmwareCatalogue::FileCheck expected;
  std::vector<std::string> lines;  // logged by the check
  uint32_t length;                 // of the image afterwards
};

TEST_F(CatalogueTest, ChosenFileIsCheckedOnDiskBeforeStart) {
  const std::vector<std::string> reloaded4 = {"HEX文件的基地址:0x00000000\r\n", "HEX文件解析完成",
                                              "未找到Bootloader版本", "未找到APP版本",
                                              "转换后的BIN文件：b.hex.bin,4Byte"};
  std::vector<std::string> reloaded8 = reloaded4;
  reloaded8.back() = "转换后的BIN文件：b.hex.bin,8Byte";
  const auto sameSizeAndTime = [](const fs::path& f) {
    // The time is read before the write and put back after it. The new text is as long as the old
    // one, so size and time both match, and the change can be found by the content alone.
    const auto time = fs::last_write_time(f);
    WriteFile(f, ":0400000005060708E2\n:00000001FF\n");
    fs::last_write_time(f, time);
  };
  const ChosenFileCase cases[] = {
      {"unchanged", [](const fs::path&) {}, FirmwareCatalogue::FileCheck::kUnchanged, {}, 4},
      {"content changed, same size and time", sameSizeAndTime,
       FirmwareCatalogue::FileCheck::kReloaded, reloaded4, 4},
      {"size changed", [](const fs::path& f) { WriteFile(f, ":080000000102030405060708D4\n:00000001FF\n"); },
       FirmwareCatalogue::FileCheck::kReloaded, reloaded8, 8},
      {"only its time changed",
       [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1)); },
       FirmwareCatalogue::FileCheck::kReloaded, reloaded4, 4},
      {"changed into a bad file", [](const fs::path& f) { WriteFile(f, ":0400000001020304F3\n:00000001FF\n"); },
       FirmwareCatalogue::FileCheck::kReloaded, {"ERROR:check sum error"}, 0},
      {"removed", [](const fs::path& f) { fs::remove(f); }, FirmwareCatalogue::FileCheck::kGone,
       {"当前选择无效，没有找到固件文件"}, 4},
      {"a folder in its place",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       },
       FirmwareCatalogue::FileCheck::kGone, {"当前选择无效，没有找到固件文件"}, 4},
  };
  for (const ChosenFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the last case left behind. After "a folder in its place", b.hex is a directory
    // and could not be written as a file.
    fs::remove_all(folder_);
    WriteFile(folder_ / "a.hex");
    WriteFile(folder_ / "b.hex");
    catalogue_.SetWorkDir(dir_.path().string());
    catalogue_.RefreshFirmwareList();
    ASSERT_EQ(catalogue_.chosenRow(), std::optional<std::size_t>(1));
    c.change(folder_ / "b.hex");
    sink_.rows.clear();
    // Starts as a failure, so the kOk expected for a good file must have been written by the
    // check.
    LoadResult reload = LoadResult::kBadIndex;
    EXPECT_EQ(catalogue_.CheckChosenFile(&reload), c.expected);
    EXPECT_EQ(sink_.Texts(), c.lines);
    // A file that is gone leaves the image as it was, 4 bytes, and the return value is what tells
    // the caller. A file that was read again and found bad leaves an image of length 0.
    EXPECT_EQ(loader_.image()->length(), c.length);
    if (c.expected == FirmwareCatalogue::FileCheck::kReloaded) {
      EXPECT_EQ(reload == LoadResult::kOk, c.length != 0);
      // Loaded again, it is the file as it is now: no second reload.
      sink_.rows.clear();
      // This holds for the bad file too: it is compared with its last reading, so its error is not
      // logged again while it stays the same.
      EXPECT_EQ(catalogue_.CheckChosenFile(&reload), FirmwareCatalogue::FileCheck::kUnchanged);
      EXPECT_TRUE(sink_.rows.empty());
    }
  }
}

// A file far longer than the loader reads: a hole of zeros, which takes
// no disk. `text` stands at its start.
void WriteSparse(const fs::path& p, const std::string& text, uint64_t size) {
  WriteFile(p, text);
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0) << std::strerror(errno);
}

constexpr uint64_t kEightGiB = uint64_t{8} << 30;
constexpr uint64_t kMostRead = FIRMWARE_TEXT_MAX + 1;  // the text and one byte to tell it is longer

// Nothing in the folder holds up the window's start or Start upgrade's
// check: the last row, which is loaded at once, is a huge file or a link to
// an endless one; each is read no further than the loader reads.
TEST_F(CatalogueTest, HugeOrEndlessLastFileIsReadNoFurtherThanTheLoaderReads) {
  const std::string tooLong = "固件文件超过10MiB，只读取了前10MiB";
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;
    uint32_t length;       // of the image afterwards
    std::string lastLine;  // of the load
    FirmwareCatalogue::FileCheck check;
  };
  const Case cases[] = {
      {"8 GiB of zeros", [](const fs::path& f) { WriteSparse(f, "", kEightGiB); }, 0, tooLong,
       FirmwareCatalogue::FileCheck::kUnchanged},
      {"a good file, then 8 GiB of zeros", [](const fs::path& f) { WriteSparse(f, kTinyHex, kEightGiB); }, 4,
       tooLong, FirmwareCatalogue::FileCheck::kUnchanged},
      // Its size says 0; read on, it would give hundreds of GiB. It refuses
      // a read of the one byte past the text.
      {"a link to /proc/self/pagemap", [](const fs::path& f) { fs::create_symlink("/proc/self/pagemap", f); }, 0,
       "文件打开失败", FirmwareCatalogue::FileCheck::kGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    WriteFile(folder_ / "a.hex");
    c.make(folder_ / "zz.hex");
    catalogue_.SetWorkDir(dir_.path().string());
    sink_.rows.clear();
    catalogue_.RefreshFirmwareList();
    ASSERT_EQ(catalogue_.chosenRow(), std::optional<std::size_t>(1));
    EXPECT_LE(loader_.bytesRead(), kMostRead);
    EXPECT_EQ(loader_.image()->length(), c.length);
    EXPECT_EQ(sink_.Texts().back(), c.lastLine);

    const FileStamp stamp = ReadFileStamp((folder_ / "zz.hex").string());
    EXPECT_LE(stamp.bytesRead, kMostRead);
    LoadResult reload = LoadResult::kBadIndex;
    EXPECT_EQ(catalogue_.CheckChosenFile(&reload), c.check);
    EXPECT_LE(loader_.bytesRead(), kMostRead);
  }
}

TEST(FileStamp, IsTakenOfRegularFilesOnlyAndAsFarAsTheLoaderReads) {
  TempDir dir;
  WriteFile(dir.path() / "small.hex");
  const FileStamp small = ReadFileStamp((dir.path() / "small.hex").string());
  EXPECT_TRUE(small.regular);
  EXPECT_EQ(small.size, std::string(kTinyHex).size());
  EXPECT_EQ(small.bytesRead, small.size);

  WriteSparse(dir.path() / "huge.hex", kTinyHex, kEightGiB);
  const FileStamp huge = ReadFileStamp((dir.path() / "huge.hex").string());
  EXPECT_TRUE(huge.regular);
  EXPECT_EQ(huge.size, kEightGiB);
  EXPECT_EQ(huge.bytesRead, kMostRead);
  // What lies past that takes no part in a load, nor in the stamp; what
  // lies before it does.
  {
    std::fstream f(dir.path() / "huge.hex", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(kEightGiB / 2));
    f.put('x');
  }
  EXPECT_EQ(ReadFileStamp((dir.path() / "huge.hex").string()).crc, huge.crc);
  {
    std::fstream f(dir.path() / "huge.hex", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(FIRMWARE_TEXT_MAX));
    f.put('x');
  }
  EXPECT_NE(ReadFileStamp((dir.path() / "huge.hex").string()).crc, huge.crc);

  // Not regular files: nothing is read, nothing waits.
  fs::create_directory(dir.path() / "folder.hex");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.hex").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir.path() / "null.hex");
  for (const char* name : {"folder.hex", "fifo.hex", "null.hex", "missing.hex"}) {
    SCOPED_TRACE(name);
    const FileStamp s = ReadFileStamp((dir.path() / name).string());
    EXPECT_FALSE(s.regular);
    EXPECT_EQ(s.bytesRead, 0u);
  }
}

TEST_F(CatalogueTest, WithNoRowChosenTheStartIsRefused) {
  catalogue_.SetWorkDir(dir_.path().string());
  LoadResult reload = LoadResult::kOk;
  // No refresh has run yet, so there are no rows at all.
  EXPECT_EQ(catalogue_.CheckChosenFile(&reload), FirmwareCatalogue::FileCheck::kNoRow);
  // A refresh that finds nothing any more leaves no row chosen either,
  // whatever image was loaded before.
  WriteFile(folder_ / "a.hex");
  catalogue_.RefreshFirmwareList();
  fs::remove(folder_ / "a.hex");
  catalogue_.RefreshFirmwareList();
  // Drops the rows of both refreshes, so the message below comes from the check itself.
  sink_.rows.clear();
  EXPECT_EQ(catalogue_.CheckChosenFile(&reload), FirmwareCatalogue::FileCheck::kNoRow);
  EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"当前选择无效，没有找到固件文件"});
}

TEST_F(CatalogueTest, WithoutAWorkingDirectoryNeitherFetchNorScanRuns) {
  // A firmware folder below the process's current directory must not be
  // picked up in place of the unknown working directory.
  WriteFile(folder_ / "a.hex");
  const fs::path before = fs::current_path();
  // Makes a relative "kyt-firmware" resolve to the folder that holds a.hex, so a scan falling back
  // on the current directory would find a row.
  fs::current_path(dir_.path());
  catalogue_.SetWorkDir(std::nullopt);
  catalogue_.FetchLatestFirmware();
  catalogue_.RefreshFirmwareList();
  // Restored before the expectations and before dir_ removes the directory, because the current
  // directory belongs to the whole process and later tests would inherit it.
  fs::current_path(before);

  EXPECT_TRUE(launcher_.calls.empty());
  EXPECT_TRUE(list_.items.empty());
  // The list is still filled once, with nothing, so rows from an earlier directory could not stay
  // on show.
  EXPECT_EQ(list_.fills, 1);
  EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"无法读取当前目录，未获取最新固件",
                                                  "无法读取当前目录，未搜索固件文件夹",
                                                  "当前选择无效，没有找到固件文件"}));
}

}  // namespace
}  // namespace kyt
