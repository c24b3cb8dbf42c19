// Files, folders and the clock through the platform layer, on the real
// system: the loader and the catalogue rest on these.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "firmware/firmware_catalogue.h"
#include "firmware/image_loader.h"
#include "platform/append_file.h"
#include "platform/current_folder.h"
#include "platform/file_reader.h"
#include "platform/folder_identity.h"
#include "platform/folder_tree.h"
#include "platform/local_time.h"
#ifndef _WIN32
#include "platform/posix/folder_entry.h"
#endif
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

TEST_F(PlatformTest, ReaderRefusesWhatIsNoFileWithItsTrueReason) {
  const struct {
    const char* name;
    fs::path path;
    const char* error;  // at its start
  } cases[] = {
      {"missing", dir_ / "missing.hex", ""},
      {"folder", dir_, "not a regular file"},
#ifdef _WIN32
      {"device", "NUL", "not a regular file"},
#else
      {"device", "/dev/null", "not a regular file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileReader reader;
    std::string error;
    EXPECT_FALSE(reader.Open(Utf8FromPath(c.path), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST_F(PlatformTest, ReaderCountsTheBytesItRead) {
  const std::string path = Write("data.bin", std::string(1000, 'x'));
  platform::FileReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  char buffer[300];
  ASSERT_EQ(reader.Read(buffer, &error), 300);
  EXPECT_EQ(reader.bytesRead(), 300u);
  ASSERT_TRUE(reader.Rewind(&error)) << error;
  while (reader.Read(buffer, &error) > 0) {
  }
  EXPECT_EQ(reader.bytesRead(), 1300u);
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

// A symbolic link at `link` to `target`; false where the system makes none
// (Windows without the right to; wine, which says it made one and did not).
bool MakeLink(const fs::path& target, const fs::path& link, bool folder) {
#ifdef _WIN32
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) == 0) return false;
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ec;
  if (folder) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec;
#endif
}

TEST_F(PlatformTest, FolderListingSeesLinksWithoutFollowingThem) {
  ASSERT_TRUE(fs::create_directories(dir_ / "tree" / "sub"));
  Write("tree/文件", "x");
  Write("outside", "y");
  std::error_code ec;
  fs::create_hard_link(dir_ / "outside", dir_ / "tree" / "hard", ec);
  ASSERT_FALSE(ec) << ec.message();
  const bool links = MakeLink(dir_ / "outside", dir_ / "tree" / "link", false) &&
                     MakeLink(dir_ / "tree" / "sub", dir_ / "tree" / "folder-link", true);

  std::vector<platform::FolderEntry> entries;
  std::string error;
  ASSERT_TRUE(platform::ListFolder(dir_ / "tree", &entries, &error)) << error;
  std::map<std::string, platform::EntryKind> kinds;
  for (const platform::FolderEntry& e : entries) kinds[Utf8FromPath(e.name)] = e.kind;
  std::map<std::string, platform::EntryKind> expected{{"sub", platform::EntryKind::kFolder},
                                                      {"文件", platform::EntryKind::kFile},
                                                      {"hard", platform::EntryKind::kFile}};
  if (links) {
    expected["link"] = platform::EntryKind::kLink;
    expected["folder-link"] = platform::EntryKind::kLink;
  }
  EXPECT_EQ(kinds, expected);

  // A hard link's file has two names, wherever the other one is.
  EXPECT_EQ(platform::NameCount(dir_ / PathFromUtf8("tree/文件")), 1u);
  EXPECT_EQ(platform::NameCount(dir_ / "tree" / "hard"), 2u);
  EXPECT_EQ(platform::NameCount(dir_ / "missing"), 0u);
  if (links) {
    EXPECT_EQ(platform::NameCount(dir_ / "tree" / "link"), 1u);  // the link, not its file
  }

  // Nothing is listed through a link, a file or a missing name.
  EXPECT_TRUE(platform::ListFolder(dir_ / "tree" / "sub", &entries, &error));
  EXPECT_TRUE(entries.empty());
  for (const char* name : {"tree/folder-link", "tree/hard", "missing"}) {
    if (!links && std::string(name) == "tree/folder-link") continue;
    error.clear();
    EXPECT_FALSE(platform::ListFolder(dir_ / PathFromUtf8(name), &entries, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  if (!links) GTEST_SKIP() << "this system made no symbolic link; files, folders and hard links were checked";
}

#ifndef _WIN32
// Where a file system gives no type in its listing, the entry itself is
// asked, and still not followed: a link is a link, whatever it points at
// (a FETCH_HEAD linked out of a repository must be seen as a link).
TEST_F(PlatformTest, EntryKindWithoutAListedTypeIsTheEntrysOwnNotFollowed) {
  ASSERT_TRUE(fs::create_directories(dir_ / ".git" / "refs"));
  Write(".git/HEAD", "ref: refs/heads/main\n");
  Write("outside", "0123456789abcdef\n");
  fs::create_symlink(dir_ / "outside", dir_ / ".git" / "FETCH_HEAD");
  fs::create_symlink(dir_ / ".git" / "refs", dir_ / ".git" / "refs-link");
  fs::create_symlink(dir_ / "missing", dir_ / ".git" / "dangling");
  ASSERT_EQ(::mkfifo((dir_ / ".git" / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    platform::EntryKind kind;
  } cases[] = {
      {"HEAD", platform::EntryKind::kFile},       {"refs", platform::EntryKind::kFolder},
      {"FETCH_HEAD", platform::EntryKind::kLink}, {"refs-link", platform::EntryKind::kLink},
      {"dangling", platform::EntryKind::kLink},   {"fifo", platform::EntryKind::kOther},
  };
  const int folder = ::open((dir_ / ".git").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::EntryKind kind = platform::EntryKind::kOther;
    std::string error;
    ASSERT_TRUE(platform::KindOfEntry(folder, c.name, DT_UNKNOWN, &kind, &error)) << error;
    EXPECT_EQ(kind, c.kind);
  }
  platform::EntryKind kind = platform::EntryKind::kOther;
  std::string error;
  EXPECT_FALSE(platform::KindOfEntry(folder, "gone", DT_UNKNOWN, &kind, &error));
  EXPECT_FALSE(error.empty());
  ::close(folder);

  // The listing, which gives the types here, agrees.
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(dir_ / ".git", &entries, &error)) << error;
  std::map<std::string, platform::EntryKind> listed;
  for (const platform::FolderEntry& e : entries) listed[e.name.string()] = e.kind;
  for (const auto& c : cases) EXPECT_EQ(listed[c.name], c.kind) << c.name;
}
#endif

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

// A record whose last line was cut short (a full disk, in an earlier run):
// the next line starts on a line of its own, and a file that ends whole
// gets no empty line.
TEST_F(PlatformTest, AppendFileStartsAfterACutLineOnALineOfItsOwn) {
  const std::string path = Write("record.jsonl", "{\"n\":1}\n{\"time\":\"20");
  std::string error;
  {
    platform::AppendFile file;
    ASSERT_TRUE(file.Open(path, &error)) << error;
    ASSERT_TRUE(file.Append("{\"n\":2}", &error)) << error;
  }
  platform::AppendFile again;
  ASSERT_TRUE(again.Open(path, &error)) << error;
  ASSERT_TRUE(again.Append("{\"n\":3}", &error)) << error;
  again.Close();
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\"n\":1}\n{\"time\":\"20\n{\"n\":2}\n{\"n\":3}\n");
}

#ifndef _WIN32
// A full disk cuts a line and leaves no room for its line end either; once
// there is room again, the same writer's next line stands on its own. The
// file size limit plays the full disk, in a child whose limits end with it.
TEST_F(PlatformTest, AppendFileCutByAFullDiskLeavesTheNextLineWhole) {
  const std::string filler(4000, 'x');
  const std::string path = Write("record.jsonl", filler + "\n");
  const std::string line(200, 'a');
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    platform::AppendFile file;
    std::string error;
    if (!file.Open(path, &error)) ::_exit(11);
    if (file.Append(line, &error)) ::_exit(12);     // cut: not recorded
    if (error != "File too large") ::_exit(13);
    limit.rlim_cur = RLIM_INFINITY;                  // room again
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    ::_exit(file.Append("{\"n\":2}", &error) ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "12: the cut line was taken as written, 13: another reason";
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), filler + "\n" + line.substr(0, 4096 - filler.size() - 1) + "\n{\"n\":2}\n");
}
#endif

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
// The current folder by a name in another script than Latin, as the window
// reads it at start; and back where the test began.
TEST_F(PlatformTest, CurrentFolderIsTheFolderWeAreIn) {
  const fs::path before = fs::current_path();
  const fs::path inside = dir_ / PathFromUtf8("固件 firmware");
  fs::create_directory(inside);
  fs::current_path(inside);
  const std::optional<std::string> got = platform::CurrentFolder();
  fs::current_path(before);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(fs::equivalent(PathFromUtf8(*got), inside)) << *got;
  EXPECT_EQ(PathFromUtf8(*got).filename(), inside.filename()) << *got;
}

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
