// The host run and the emulated device back to back in memory: every byte
// the host writes goes to the device and every byte the device sends goes
// through the host's frame receiver, on a simulated clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "devsim/device_sim.h"
#include "firmware/image_loader.h"
#include "support/frames.h"
#include "support/hex_builder.h"
#include "support/host_rig.h"

namespace kyt {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using test::ImageOf;

// Host and device with a simulated clock. The host takes kHostDelayUs to
// answer anything, so the device's answer times are not all zero.
struct BackToBack : test::HostRig {
  static constexpr Duration kHostDelay = std::chrono::microseconds(50);

  explicit BackToBack(const DeviceOptions& options) : device(options) { devicePort = "mem"; }

  // Carries bytes both ways until neither side has anything to say and the
  // device has no deadline, or until `until` says stop. Time jumps to the
  // device's next deadline when the line is quiet. Bounded in steps.
  template <typename Stop>
  void Run(Stop until) {
    for (int step = 0; step < 2'000'000 && !until(); ++step) {
      if (!link.frames.empty()) {
        const Bytes bytes = link.TakeSent();
        now += kHostDelay;
        device.OnHostBytes(bytes, now, fromDevice);
      } else if (!fromDevice.empty()) {
        Bytes bytes;
        bytes.swap(fromDevice);
        Feed(bytes);
      } else {
        const SteadyTime next = device.NextDeadline();
        if (next == SteadyTime::max()) return;
        now = std::max(now, next);
        device.OnTick(now, fromDevice);
      }
    }
  }

  void Connect() {
    ASSERT_EQ(HostRig::Connect(), ConnectResult::kSent);
    Run([&] { return false; });
  }

  DeviceSim device;
  Bytes fromDevice;
  SteadyTime now = SteadyTime{} + std::chrono::microseconds(1);
};

int Count(const Lines& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

TEST(HostAndDevice, UpgradeFromAHexFileArrivesByteExact) {
  // A file as the build server makes it: boot area, then the application
  // with a version block, based at the boot area's address.
  Bytes flash = test::PatternBytes(BOOT_AREA_SIZE + 100'000, 11);
  test::PutVersionBlock(flash, 0x400, BOOT_VERSION_HEAD, 0x56010000, BOOT_VERSION_TAIL);
  test::PutVersionBlock(flash, BOOT_AREA_SIZE + 0x200, APP_VERSION_HEAD, 0x56020304,
                        APP_VERSION_TAIL);
  const std::string hex = test::HexFile(BOOT_AREA_BASE, flash);

  DeviceOptions opt;
  opt.chunk = 1024;
  BackToBack b(opt);
  FirmwareLoader loader(b.log);
  ASSERT_EQ(loader.LoadFirmwareText(hex, "app.hex"), LoadResult::kOk);
  const auto image = loader.image();
  ASSERT_EQ(image->length(), 100'000u);

  b.Connect();
  EXPECT_TRUE(b.proc().versionsReceived());
  EXPECT_EQ(Count(b.sink.Texts(), "Boot版本：V1.0.0"), 1);
  EXPECT_EQ(Count(b.sink.Texts(), "APP版本：V1.2.3"), 1);

  ASSERT_EQ(b.Start(image), StartResult::kStarted);
  b.Run([&] { return b.device.Done(); });
  ASSERT_TRUE(b.device.Done());
  b.Run([&] { return b.proc().upgradeDone(); });

  EXPECT_TRUE(b.proc().upgradeDone());
  EXPECT_EQ(b.device.Received(), image->bytes);
  EXPECT_EQ(b.device.stats().badFrames, 0u);
  EXPECT_EQ(b.device.stats().wrongAnswers, 0u);
  const Lines lines = b.sink.Texts();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "开始启动升级流程");
  EXPECT_EQ(Count(lines, "KYT设备正在擦除FLASH"), opt.erasingReports);
  EXPECT_EQ(Count(lines, "擦除FLASH......OK"), 1);
  EXPECT_EQ(lines.back(), "升级成功");
  EXPECT_EQ(b.rendering.Count(HostEventKind::kProgress), 98);  // ceil(100000 / 1024)
  EXPECT_EQ(b.progress.position, b.progress.maximum);
  EXPECT_EQ(b.progress.maximum, 1000u);
}

struct FaultCase {
  const char* name;
  DeviceOptions options;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// The callback runs after the common settings, so a case can override them: OneByteChunks turns
// the 256 into 1. It is a plain function pointer, so the lambdas passed in cannot capture.
DeviceOptions With(void (*set)(DeviceOptions&)) {
  DeviceOptions o;
  o.chunk = 256;
  o.retryMs = 20;
  set(o);
  return o;
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

// Whatever the line does to the device's frames and whichever answers the
// device pretends to lose, the image arrives whole and the host reports
// success exactly once.
TEST_P(Faults, UpgradeStillArrivesByteExact) {
  const FaultCase& c = GetParam();
  const Bytes bytes = test::PatternBytes(40'000 + 37, 5);
  BackToBack b(c.options);
  b.Connect();
  ASSERT_EQ(b.Start(ImageOf(bytes)), StartResult::kStarted);
  b.Run([&] { return b.device.Done() && b.fromDevice.empty(); });
  b.Run([&] { return b.proc().upgradeDone(); });

  ASSERT_TRUE(b.device.Done());
  EXPECT_TRUE(b.proc().upgradeDone());
  EXPECT_EQ(b.device.Received(), bytes);
  EXPECT_EQ(b.device.stats().badFrames, 0u);
  EXPECT_EQ(b.device.stats().badPadding, 0u);
  EXPECT_EQ(b.rendering.Count(HostEventKind::kDone), 1);
  EXPECT_EQ(Count(b.sink.Texts(), "升级成功"), 1);
  EXPECT_EQ(Count(b.sink.Texts(), "擦除FLASH......OK"), 1);
}

// GoogleTest builds test names from the case names, so each must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    HostAndDevice, Faults,
    ::testing::Values(
        FaultCase{"NoFaults", With([](DeviceOptions&) {})},
        FaultCase{"Noise", With([](DeviceOptions& o) { o.noise = 0.3; })},
        FaultCase{"StrayFe", With([](DeviceOptions& o) { o.strayFe = 0.3; })},
        FaultCase{"CorruptedFrames", With([](DeviceOptions& o) { o.corrupt = 0.2; })},
        FaultCase{"RepeatedFrames", With([](DeviceOptions& o) { o.repeat = 0.3; })},
        FaultCase{"LostAnswers", With([](DeviceOptions& o) { o.drop = 0.2; })},
        FaultCase{"LastRequestPastTheEnd", With([](DeviceOptions& o) { o.pastEnd = 300; })},
        FaultCase{"EverythingAtOnce", With([](DeviceOptions& o) {
                    o.noise = 0.1;
                    o.strayFe = 0.1;
                    o.corrupt = 0.1;
                    o.repeat = 0.1;
                    o.drop = 0.1;
                    o.seed = 99;
                  })},
        FaultCase{"OneByteChunks", With([](DeviceOptions& o) { o.chunk = 1; })},
        FaultCase{"LargestChunk",
                  With([](DeviceOptions& o) { o.chunk = static_cast<uint32_t>(TX_MAX_CHUNK); })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostAndDevice, FaultsWereActuallyInjected) {
  // Guards the table above: a fault that never fires proves nothing.
  DeviceOptions o = With([](DeviceOptions& d) {
    d.noise = 0.1;
    d.strayFe = 0.1;
    d.corrupt = 0.1;
    d.repeat = 0.1;
    d.drop = 0.1;
    d.seed = 99;
  });
  BackToBack b(o);
  b.Connect();
  ASSERT_EQ(b.Start(ImageOf(test::PatternBytes(40'037, 5))),
            StartResult::kStarted);
  b.Run([&] { return b.device.Done(); });
  const DeviceStats& s = b.device.stats();
  EXPECT_GT(s.noiseBytes, 0u);
  EXPECT_GT(s.strayFes, 0u);
  EXPECT_GT(s.corruptedFrames, 0u);
  EXPECT_GT(s.repeatedFrames, 0u);
  EXPECT_GT(s.droppedAnswers, 0u);
  EXPECT_GT(s.retries, 0u);
  EXPECT_GT(b.host.receiver().droppedFrames(), 0u);
}

TEST(HostAndDevice, UnpluggedDeviceLeavesTheUpgradeUnfinished) {
  DeviceOptions o;
  o.chunk = 512;
  o.unplugAfterBytes = 10'000;
  BackToBack b(o);
  b.Connect();
  ASSERT_EQ(b.Start(ImageOf(test::PatternBytes(40'000, 2))),
            StartResult::kStarted);
  b.Run([&] { return false; });
  EXPECT_TRUE(b.device.Unplugged());
  EXPECT_FALSE(b.proc().upgradeDone());
  EXPECT_EQ(Count(b.sink.Texts(), "升级成功"), 0);
  EXPECT_GE(b.device.stats().bytesReceived, 10'000u);
  EXPECT_LT(b.device.stats().bytesReceived, 40'000u);
}

TEST(HostAndDevice, SilentDeviceNeverAnswersConnect) {
  DeviceOptions o;
  o.silent = true;
  BackToBack b(o);
  b.Connect();
  EXPECT_FALSE(b.proc().versionsReceived());
  EXPECT_EQ(b.sink.Texts(), (Lines{"打开KYT串口设备成功", "发送连接KYT设备指令"}));
}

struct VersionBytesCase {
  const char* name;
  int versionBytes;
  Lines lines;  // after opening and sending connect
};
void PrintTo(const VersionBytesCase& c, std::ostream* os) { *os << c.name; }

class ConnectReplies : public ::testing::TestWithParam<VersionBytesCase> {};

TEST_P(ConnectReplies, AreLoggedAsTheDeviceSendsThem) {
  DeviceOptions o;
  o.versionBytes = GetParam().versionBytes;
  // Boot and application get different letters and numbers (0x42 is 'B', giving B1.2.3; 0x41 is
  // 'A', giving A4.5.6), so a swap of the two would show.
  o.bootVersion = 0x42010203;
  o.appVersion = 0x41040506;
  BackToBack b(o);
  b.Connect();
  Lines expected = {"打开KYT串口设备成功", "发送连接KYT设备指令"};
  expected.insert(expected.end(), GetParam().lines.begin(), GetParam().lines.end());
  EXPECT_EQ(b.sink.Texts(), expected);
}

// Eight bytes carry both version words and four carry the boot word alone. Six is neither, and
// then no version is logged at all, although its first four bytes could make a boot word.
INSTANTIATE_TEST_SUITE_P(
    HostAndDevice, ConnectReplies,
    ::testing::Values(
        VersionBytesCase{"Eight", 8, {"KYT设备连接成功!!!", "Boot版本：B1.2.3", "APP版本：A4.5.6"}},
        VersionBytesCase{"Four", 4, {"KYT设备连接成功!!!", "Boot版本：B1.2.3"}},
        VersionBytesCase{"Six", 6, {"KYT设备连接成功!!!", "错误的参数"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostAndDevice, SecondUpgradeInARowArrivesToo) {
  DeviceOptions o;
  o.chunk = 4096;
  BackToBack b(o);
  b.Connect();
  for (uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const Bytes bytes = test::PatternBytes(30'000, seed);
    ASSERT_EQ(b.Start(ImageOf(bytes)), StartResult::kStarted);
    b.Run([&] { return b.proc().upgradeDone(); });
    EXPECT_TRUE(b.proc().upgradeDone());
    EXPECT_EQ(b.device.Received(), bytes);
    EXPECT_EQ(b.sink.Texts().front(), "开始启动升级流程");
    EXPECT_EQ(Count(b.sink.Texts(), "擦除FLASH......OK"), 1);
  }
}

}  // namespace
}  // namespace kyt
