// kytflash finding the device's port by itself: with --demo the emulated
// device's terminal is listed first, as the window lists it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "support/hex_builder.h"
#include "support/kytflash_test.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;

using test::RunResult;

// Runs kytflash against emulated devices and checks that it finds their ports without being given
// one. The fixture passes the emulator's path through the environment, which lets a test point it
// at a program that does not exist. The tests go from listing ports to upgrading one device and
// then three, and end with a bad device count and an emulator that cannot start.
class KytflashDemo : public test::KytflashTest {
 protected:
  // kytflash with `args`, its emulated device at `devsim`.
  RunResult Demo(std::vector<std::string> args, const std::string& devsim = KYT_DEVSIM) {
    return Kytflash(std::move(args), {"KYT_DEVSIM=" + devsim});
  }
};

TEST_F(KytflashDemo, PortsMarksTheEmulatedDevicePortFirst) {
  const RunResult r = Demo({"--demo", "ports"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Searching backwards from position 0 can match only at the very start, so this demands that the
  // marked port is the first thing printed.
  EXPECT_EQ(r.out.rfind("* ttyACM0(/dev/pts/", 0), 0u) << r.out;
  // For ports the log goes to stderr, which keeps the list on stdout clear of it; upgrade logs to
  // stdout, as the next test expects.
  EXPECT_NE(r.err.find("] 找到KYT串口设备"), std::string::npos) << r.err;
}

// The emulated devices' terminals are no USB ports: "usb" is null, and a
// rule on the USB identity holds for none of them.
TEST_F(KytflashDemo, PortsAsJsonGiveEachPortAndNoIdentityForATerminal) {
  const RunResult r = Demo({"--demo=2", "ports", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::regex two(R"(^\[\{"port":"/dev/pts/[0-9]+","name":"ttyACM0","device":true,"usb":null\},)"
                       R"(\{"port":"/dev/pts/[0-9]+","name":"ttyACM1","device":false,"usb":null\}(\]|,).*\n$)");
  EXPECT_TRUE(std::regex_match(r.out, two)) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;

  const RunResult matched = Demo({"--demo", "ports", "--json", "--match", "vid=2E8A", "--match", "serial=KYT-1"});
  EXPECT_EQ(matched.status, 3) << matched.err;
  EXPECT_EQ(matched.out.find("\"device\":true"), std::string::npos) << matched.out;
  EXPECT_NE(matched.err.find("kytflash: no port among them matches vid=2e8a, serial=KYT-1\n"), std::string::npos)
      << matched.err;
  const RunResult upgrade = Demo({"--demo", "connect", "--match", "serial=KYT-1"});
  EXPECT_EQ(upgrade.status, 3) << upgrade.err;
  EXPECT_NE(upgrade.err.find("no port matches serial=KYT-1"), std::string::npos) << upgrade.err;
}

TEST_F(KytflashDemo, UpgradeWithoutPortFindsTheDevice) {
  auto image = test::PatternBytes(BOOT_AREA_SIZE + 0x3000, 21);
  std::ofstream(dir / "app.hex", std::ios::binary) << test::HexFile(BOOT_AREA_BASE, image);
  const RunResult r = Demo({"--demo", "upgrade", (dir / "app.hex").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t found = r.out.find("] 找到KYT串口设备");
  const std::size_t opened = r.out.find("] 打开KYT串口设备成功");
  const std::size_t done = r.out.find("] 升级成功");
  EXPECT_NE(found, std::string::npos) << r.out;
  EXPECT_LT(found, opened);
  EXPECT_NE(done, std::string::npos) << r.out;
}

// --demo=N: N emulated devices, each its own port, all upgraded by --all.
TEST_F(KytflashDemo, AllUpgradesEveryEmulatedDevice) {
  auto image = test::PatternBytes(BOOT_AREA_SIZE + 0x2000, 5);
  std::ofstream(dir / "app.hex", std::ios::binary) << test::HexFile(BOOT_AREA_BASE, image);
  const RunResult ports = Demo({"--demo=3", "ports"});
  EXPECT_EQ(ports.status, 0) << ports.err;
  for (const char* row : {"* ttyACM0(/dev/pts/", "  ttyACM1(/dev/pts/", "  ttyACM2(/dev/pts/"}) {
    EXPECT_NE(ports.out.find(row), std::string::npos) << row << "\n" << ports.out;
  }
  const RunResult r = Demo({"--demo=3", "upgrade", (dir / "app.hex").string(), "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kytflash: --all serves every port named ttyACM<n>; --match KEY=VALUE"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("kytflash: 3 devices: 3 ok, 0 skipped, 0 failed"), std::string::npos) << r.err;
}

TEST_F(KytflashDemo, DemoCountOutOfRangeIsAUsageError) {
  // 0 and 17 lie just outside the allowed range, while "x" and the empty value are not numbers at
  // all.
  for (const char* arg : {"--demo=0", "--demo=17", "--demo=x", "--demo="}) {
    const RunResult r = Demo({arg, "ports"});
    EXPECT_EQ(r.status, 1) << arg;
    EXPECT_NE(r.err.find("--demo=N takes a count from 1 to 16"), std::string::npos) << r.err;
  }
}

// A person's first try: the emulated device runs an older application than
// the one flashed (the tests' fast one, KYT_DEMO_FAST, runs the sample's).
TEST_F(KytflashDemo, DemoDeviceRunsAnOlderApplicationUnlessTheFastOneIsAsked) {
  auto image = test::PatternBytes(BOOT_AREA_SIZE + 0x3000, 21);
  std::ofstream(dir / "app.hex", std::ios::binary) << test::HexFile(BOOT_AREA_BASE, image);
  const struct {
    const char* fast;
    const char* app;
  } cases[] = {{"", "APP版本：V1.1.0"}, {"0", "APP版本：V1.1.0"}, {"1", "APP版本：V1.2.3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("KYT_DEMO_FAST=") + c.fast);
    const RunResult r = Kytflash({"--demo", "upgrade", (dir / "app.hex").string()},
                                 {"KYT_DEVSIM=" KYT_DEVSIM, std::string("KYT_DEMO_FAST=") + c.fast});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.app), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] 升级成功"), std::string::npos) << r.out;
  }
}

TEST_F(KytflashDemo, DemoThatCannotStartSaysWhy) {
  // The command line itself is valid, so the status is 3 and not the 1 of a usage error.
  const RunResult r = Demo({"--demo", "ports"}, "/nonexistent/kyt-devsim");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("cannot start the emulated device"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kyt
