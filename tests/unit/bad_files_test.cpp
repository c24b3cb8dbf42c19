// Bad firmware files (support/bad_files.h): for each, the loader's log
// lines as the window shows them, and that Start upgrade afterwards sends
// nothing - also when a good file was loaded before the bad one. What
// `kytflash info` makes of them is tested with the program, in
// tests/e2e/kytflash_bad_files_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/image_loader.h"
#include "protocol/upgrade_procedure.h"
#include "support/bad_files.h"
#include "support/hex_builder.h"
#include "support/host_rig.h"
#include "support/temp_dir.h"
#include "support/upgrade_fakes.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;
using test::BadFile;
using test::Lines;

// A loader logging to a recording sink, and a folder for the files made at
// run time, removed after each test.
class BadFiles : public ::testing::TestWithParam<BadFile> {
 protected:
  // The path of the case's file, making it first when it is not committed.
  fs::path PathOf(const std::string& name) { return test::BadFilePath(dir_.path(), name); }

  // Loads `path`; returns the log lines it wrote.
  Lines LoadLines(const fs::path& path, LoadResult* r) {
    sink.rows.clear();
    *r = loader.LoadFirmware({path.string(), path.filename().string()});
    return sink.Texts();
  }

  test::TempDir dir_;
  test::FixedClock clock;
  test::RecordingLog sink;
  EventLog log{clock, sink};
  FirmwareLoader loader{log};
};

TEST_P(BadFiles, AreReportedInTheLogAndLeaveNothingToFlash) {
  const BadFile& c = GetParam();
  const fs::path path = PathOf(c.name);

  LoadResult r{};
  EXPECT_EQ(LoadLines(path, &r), c.lines);
  EXPECT_EQ(r, c.result) << LoadResultName(r);
  EXPECT_EQ(loader.failureReason(), c.reason);
  EXPECT_EQ(loader.image()->length(), 0u);
}

TEST_P(BadFiles, StartUpgradeAfterwardsSendsNothing) {
  const BadFile& c = GetParam();
  const fs::path path = PathOf(c.name);
  test::FakeProgress progress;
  test::RecordingLink link;
  link.open = true;
  test::WindowRendering events(log, progress);
  UpgradeProcedure proc(events, link, [] { return std::optional<std::string>("/dev/ttyACM0"); });

  // Every bad file replaces whatever was loaded before it, so a good file
  // loaded first must not be what Start then sends.
  {
    const std::string good = test::HexFile(APP_START_ADDRESS, test::PatternBytes(512, 4));
    ASSERT_EQ(loader.LoadFirmwareText({good.data(), good.size()}, "good.hex"), LoadResult::kOk);
  }
  LoadResult r{};
  (void)LoadLines(path, &r);
  ASSERT_EQ(r, c.result);

  sink.rows.clear();
  EXPECT_EQ(proc.Start(loader.image()), StartResult::kNoImage);
  EXPECT_TRUE(link.frames.empty());
  EXPECT_EQ(sink.Texts(), Lines{"当前选择无效，没有找到固件文件"});
  EXPECT_EQ(sink.clears, 0);

  // Nor does a device that asks for data anyway.
  uint8_t request[8] = {0, 0, 0, 0, 16, 0, 0, 0};
  proc.HandleDataRequest(1, request);
  EXPECT_TRUE(link.frames.empty());
}

INSTANTIATE_TEST_SUITE_P(Loader, BadFiles, ::testing::ValuesIn(test::BadFileCases()), test::BadFileTestName);

// A selection that cannot be opened is turned away before anything is
// replaced: the image loaded before stays, as the list's earlier choice did.
// The chosen row's file is not there: the file loaded before must not be
// flashed in its place.
TEST(BadFilesOpen, OpenFailureEmptiesTheImageLoadedBefore) {
  test::FixedClock clock;
  test::RecordingLog sink;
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
