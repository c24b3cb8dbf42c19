// kytflash finding the device's port by itself: with --demo the emulated
// device's terminal is listed first, as the window lists it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "firmware/firmware_image.h"
#include "support/hex_builder.h"
#include "support/shell.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;

using test::RunResult;

RunResult Shell(const std::string& cmd, const fs::path& dir) {
  return test::Shell("KYT_DEVSIM='" + std::string(KYT_DEVSIM) + "' " + cmd, dir);
}

class KytflashDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kytflash-demo-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(KytflashDemo, PortsMarksTheEmulatedDevicePortFirst) {
  const RunResult r = Shell(std::string(KYTFLASH) + " --demo ports", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("* ttyACM0(/dev/pts/", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("] 找到KYT串口设备"), std::string::npos) << r.err;
}

TEST_F(KytflashDemo, UpgradeWithoutPortFindsTheDevice) {
  auto image = test::PatternBytes(BOOT_AREA_SIZE + 0x3000, 21);
  std::ofstream(dir / "app.hex", std::ios::binary) << test::HexFile(BOOT_AREA_BASE, image);
  const RunResult r = Shell(std::string(KYTFLASH) + " --demo upgrade '" + (dir / "app.hex").string() + "'", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t found = r.out.find("] 找到KYT串口设备");
  const std::size_t opened = r.out.find("] 打开KYT串口设备成功");
  const std::size_t done = r.out.find("] 升级成功");
  EXPECT_NE(found, std::string::npos) << r.out;
  EXPECT_LT(found, opened);
  EXPECT_NE(done, std::string::npos) << r.out;
}

TEST_F(KytflashDemo, DemoThatCannotStartSaysWhy) {
  const RunResult r = Shell("KYT_DEVSIM=/nonexistent/kyt-devsim " + std::string(KYTFLASH) + " --demo ports", dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("cannot start the emulated device"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kyt
