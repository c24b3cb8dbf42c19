// Bad firmware files: the committed ones in tests/data/bad/, and three made
// at run time (a file over 10 MiB, a FIFO and a folder named x.hex). For
// each: the loader's log lines as the window shows them, the status of
// `kytflash info`, and that Start upgrade afterwards sends nothing - also
// when a good file was loaded before the bad one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/image_loader.h"
#include "protocol/upgrade_procedure.h"
#include "support/hex_builder.h"
#include "unit/upgrade_test_fakes.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kBase0802 = "HEX文件的基地址:0x08020000\r\n";
const std::string kBase0800 = "HEX文件的基地址:0x08000000\r\n";
const std::string kNoBoot = "未找到Bootloader版本";
const std::string kNoApp = "未找到APP版本";
const std::string kBadLine = "ERROR:Unavailable line";
const std::string kOpenFailed = "文件打开失败";
std::string SizeReport(const std::string& name, int bytes) {
  return "转换后的BIN文件：" + name + ".bin," + std::to_string(bytes) + "Byte";
}

struct BadFile {
  const char* name;  // in tests/data/bad/, or made by the fixture
  LoadResult result;
  Lines lines;
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

// Where the files made at run time go; removed after each test.
class BadFiles : public ::testing::TestWithParam<BadFile> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kyt-bad-files-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The path of the case's file, making it first when it is not committed.
  fs::path PathOf(const std::string& name) {
    if (name == "over_10_mib.hex") {
      // Good records, then blank lines up to past IMAGE_CAPACITY, then the
      // end record: it lies beyond what is read, so the load is unfinished.
      std::string text = test::ExtendedLinear(APP_START_ADDRESS) + test::HexLine(0, 0, test::PatternBytes(16, 3));
      text.append(IMAGE_CAPACITY, '\n');
      text += test::EndOfFile();
      std::ofstream(dir_ / name, std::ios::binary) << text;
      return dir_ / name;
    }
    if (name == "fifo/x.hex") {
      fs::create_directories(dir_ / "fifo");
      EXPECT_EQ(::mkfifo((dir_ / name).c_str(), 0600), 0);
      return dir_ / name;
    }
    if (name == "folder/x.hex") {
      fs::create_directories(dir_ / name);
      return dir_ / name;
    }
    return fs::path(KYT_TEST_DATA_DIR) / "bad" / name;
  }

  fs::path dir_;
};

Lines LoadLines(FirmwareLoader& loader, test::RecordingSink& sink, const fs::path& path, LoadResult* r) {
  sink.rows.clear();
  *r = loader.LoadFirmware({path.string(), path.filename().string()});
  return sink.Texts();
}

TEST_P(BadFiles, AreReportedInTheLogAndLeaveNothingToFlash) {
  const BadFile& c = GetParam();
  const fs::path path = PathOf(c.name);
  test::FixedClock clock;
  test::RecordingSink sink;
  EventLog log(clock, sink);
  FirmwareLoader loader(log);

  LoadResult r{};
  EXPECT_EQ(LoadLines(loader, sink, path, &r), c.lines);
  EXPECT_EQ(r, c.result) << LoadResultName(r);
  EXPECT_EQ(loader.image()->length(), 0u);
}

TEST_P(BadFiles, StartUpgradeAfterwardsSendsNothing) {
  const BadFile& c = GetParam();
  const fs::path path = PathOf(c.name);
  test::FixedClock clock;
  test::RecordingSink sink;
  EventLog log(clock, sink);
  FirmwareLoader loader(log);
  test::FakeProgress progress;
  test::RecordingLink link;
  link.open = true;
  UpgradeProcedure proc(log, progress, link, [] { return std::optional<std::string>("/dev/ttyACM0"); });

  // Every bad file replaces whatever was loaded before it, so a good file
  // loaded first must not be what Start then sends.
  {
    const std::string good = test::HexFile(APP_START_ADDRESS, test::PatternBytes(512, 4));
    ASSERT_EQ(loader.LoadFirmwareText({good.data(), good.size()}, "good.hex"), LoadResult::kOk);
  }
  LoadResult r{};
  (void)LoadLines(loader, sink, path, &r);
  ASSERT_EQ(r, c.result);

  sink.rows.clear();
  EXPECT_EQ(proc.OnBnClickedStartUpgrade(loader.image()), StartResult::kNoImage);
  EXPECT_TRUE(link.frames.empty());
  EXPECT_EQ(sink.Texts(), Lines{"当前选择无效，没有找到固件文件"});
  EXPECT_EQ(sink.clears, 0);

  // Nor does a device that asks for data anyway.
  uint8_t request[8] = {0, 0, 0, 0, 16, 0, 0, 0};
  proc.HandleDataRequest(1, request);
  EXPECT_TRUE(link.frames.empty());
}

#ifdef KYTFLASH_PATH
struct ProcessRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs kytflash with `args` and collects its output; gives up (and fails)
// after 20 s, so a program that hangs on a FIFO cannot hang the test.
ProcessRun RunKytflash(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    std::vector<char*> argv = {const_cast<char*>(KYTFLASH_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KYTFLASH_PATH, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ProcessRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      run.output += "\n[killed: no end after 20 s]";
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}
#endif

TEST_P(BadFiles, KytflashInfoExitsWithTheFirmwareFileStatus) {
#ifndef KYTFLASH_PATH
  GTEST_SKIP() << "kytflash is not built (KYT_BUILD_QT=OFF)";
#else
  const BadFile& c = GetParam();
  const fs::path path = PathOf(c.name);
  const ProcessRun run = RunKytflash({"info", path.string()});
  EXPECT_EQ(run.status, 2) << run.output;
  // It says which file and why, on top of the log lines.
  EXPECT_NE(run.output.find("kytflash: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(path.string()), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("image length:"), std::string::npos) << run.output;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Loader, BadFiles,
    ::testing::Values(
        BadFile{"bad_checksum.hex", LoadResult::kBadChecksum, {kBase0802, "ERROR:check sum error"}},
        BadFile{"bad_line_end.hex", LoadResult::kBadLine, {kBase0802, kBadLine}},
        BadFile{"truncated.hex", LoadResult::kNoEndRecord,
                {kBase0802, kNoBoot, kNoApp, SizeReport("truncated.hex", 0)}},
        BadFile{"no_end_record.hex", LoadResult::kNoEndRecord, {kBase0800, kNoBoot, kNoApp, "错误的固件"}},
        BadFile{"non_hex_characters.hex", LoadResult::kBadLine, {kBase0802, kBadLine}},
        BadFile{"damaged_colon.hex", LoadResult::kBadLine, {kBase0802, kBadLine}},
        BadFile{"missing_colon.hex", LoadResult::kBadLine, {kBase0802, kBadLine}},
        BadFile{"extended_segment_address.hex", LoadResult::kBadLine, {kBase0802, kBadLine}},
        BadFile{"record_outside_buffer.hex", LoadResult::kOutsideBuffer, {kBase0802, kBadLine}},
        BadFile{"wrong_base_short_image.hex", LoadResult::kWrongFirmware,
                {kBase0800, "HEX文件解析完成", "bootloader Version:V1.2.3", kNoApp, "错误的固件"}},
        BadFile{"extended_address_wrong_length.hex", LoadResult::kBadLine, {kBadLine}},
        BadFile{"empty.hex", LoadResult::kNoEndRecord, {kNoBoot, kNoApp, SizeReport("empty.hex", 0)}},
        BadFile{"binary.hex", LoadResult::kBadLine, {kBadLine}},
        BadFile{"over_10_mib.hex", LoadResult::kNoEndRecord,
                {kBase0802, kNoBoot, kNoApp, SizeReport("over_10_mib.hex", 0)}},
        BadFile{"fifo/x.hex", LoadResult::kOpenFailed, {kOpenFailed}},
        BadFile{"folder/x.hex", LoadResult::kOpenFailed, {kOpenFailed}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// A selection that cannot be opened is turned away before anything is
// replaced: the image loaded before stays, as the list's earlier choice did.
// The chosen row's file is not there: the file loaded before must not be
// flashed in its place.
TEST(BadFilesOpen, OpenFailureEmptiesTheImageLoadedBefore) {
  test::FixedClock clock;
  test::RecordingSink sink;
  EventLog log(clock, sink);
  FirmwareLoader loader(log);
  const std::string good = test::HexFile(APP_START_ADDRESS, test::PatternBytes(512, 4));
  ASSERT_EQ(loader.LoadFirmwareText({good.data(), good.size()}, "good.hex"), LoadResult::kOk);
  const auto before = loader.image();
  EXPECT_EQ(loader.LoadFirmware({"/nonexistent/x.hex", "x.hex"}), LoadResult::kOpenFailed);
  EXPECT_NE(loader.image(), before);
  EXPECT_EQ(loader.image()->length(), 0u);
  EXPECT_EQ(before->length(), 512u) << "an image already held elsewhere is not touched";
  EXPECT_EQ(loader.openError(), "No such file or directory");
}

}  // namespace
}  // namespace kyt
