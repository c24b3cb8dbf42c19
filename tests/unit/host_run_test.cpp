// One device's host run, with a clock the test moves: when a transfer runs,
// what ends it, when the user hears that the device is silent, when the run
// gives up, and that every event reaches the one observer.
#include "protocol/host_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/host_rig.h"

namespace kyt {
namespace {

using namespace std::chrono_literals;
using Kinds = std::vector<HostEventKind>;
using K = HostEventKind;

class HostRunTest : public ::testing::Test {
 protected:
  HostRunTest() {
    rig_.link.open = true;
    auto image = std::make_shared<FirmwareImage>();
    image->bytes.assign(4096, 0x5A);
    image->appVersion = 0x56010203;
    image_ = image;
  }
  void Status(uint8_t seq, uint32_t code) { rig_.Status(seq, test::U32s({code})); }
  void Request(uint8_t seq, uint32_t offset) { rig_.Request(seq, offset, 64); }
  std::vector<std::string> Texts() const { return rig_.Texts(); }
  // Milliseconds until the watch is due again; -1 when it has nothing to watch.
  int64_t Watch() {
    const auto due = rig_.Watch();
    return due ? std::chrono::ceil<std::chrono::milliseconds>(*due - rig_.now).count() : -1;
  }
  // The running changes, in order.
  std::vector<bool> Changes() const {
    std::vector<bool> out;
    for (K k : rig_.rendering.Kinds()) {
      if (k == K::kTransferBegan || k == K::kTransferEnded) out.push_back(k == K::kTransferBegan);
    }
    return out;
  }

  test::HostRig rig_{SilencePolicy{.tellAfter = 10s}};
  HostRun& run_ = rig_.host;
  std::shared_ptr<const FirmwareImage> image_;
};

TEST_F(HostRunTest, RunsFromTheStartFrameUntilTheDeviceReportsItsUpgradeDone) {
  EXPECT_FALSE(run_.running());
  EXPECT_EQ(Watch(), -1);
  EXPECT_EQ(rig_.Start(image_), StartResult::kStarted);
  EXPECT_TRUE(run_.running());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"开始启动升级流程", "升级固件APP版本：V1.2.3，文件：app.hex"}));
  Status(1, STATUS_ERASING);
  Status(2, STATUS_ERASE_DONE);
  Request(3, 0);
  EXPECT_TRUE(run_.running());
  Status(4, STATUS_UPGRADE_DONE);
  EXPECT_FALSE(run_.running());
  EXPECT_EQ(Texts().back(), "升级成功");
  EXPECT_EQ(Changes(), (std::vector<bool>{true, false}));
  // Every frame reached the procedure: the erase was acknowledged and the
  // request answered.
  EXPECT_EQ(rig_.link.frames.size(), 3u);
  // One observer heard it all, in order.
  EXPECT_EQ(rig_.rendering.Kinds(), (Kinds{K::kStarted, K::kImageNamed, K::kTransferBegan, K::kErasing,
                                           K::kEraseDone, K::kProgress, K::kDone, K::kTransferEnded}));
  EXPECT_EQ(run_.bytesServed(), 4096u);
}

TEST_F(HostRunTest, ARefusedStartIsNoTransfer) {
  auto empty = std::make_shared<const FirmwareImage>();
  EXPECT_EQ(rig_.Start(empty, "x.hex"), StartResult::kNoImage);
  rig_.link.open = false;
  EXPECT_EQ(rig_.Start(image_), StartResult::kPortClosed);
  EXPECT_FALSE(run_.running());
  EXPECT_TRUE(Changes().empty());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"当前选择无效，没有找到固件文件", "KYT串口设备未打开，请先连接设备"}));
}

TEST_F(HostRunTest, FileLineNamesAReloadAndAMissingVersion) {
  auto bare = std::make_shared<FirmwareImage>();
  bare->bytes.assign(16, 1);
  rig_.Start(bare, "b.hex", true);
  EXPECT_EQ(Texts().back(), "升级固件APP版本：未找到，文件（已改变，已重新加载）：b.hex");
}

TEST_F(HostRunTest, StartFrameNotSentIsAFailedUpgrade) {
  rig_.link.refuseWrites = true;
  EXPECT_EQ(rig_.Start(image_), StartResult::kWriteFailed);
  EXPECT_FALSE(run_.running());
  EXPECT_EQ(Texts().back(), "升级未完成，设备固件不完整");
}

TEST_F(HostRunTest, SilenceIsReportedOnceAndTheTransferGoesOnWhenTheDeviceAnswers) {
  rig_.Start(image_);
  EXPECT_EQ(Watch(), 10000);
  rig_.now += 6000ms;
  Request(1, 0);  // heard: the silence counts from here
  rig_.now += 9999ms;
  EXPECT_EQ(Watch(), 1);
  EXPECT_FALSE(run_.silenceTold());
  rig_.now += 1ms;
  const std::size_t before = Texts().size();
  EXPECT_EQ(Watch(), 10000);
  rig_.now += 30000ms;
  Watch();
  EXPECT_EQ(Texts().size(), before + 1);  // once, however long it lasts
  EXPECT_EQ(Texts().back(), "KYT设备10秒无应答，升级尚未完成");
  EXPECT_TRUE(run_.running());

  Request(2, 64);
  EXPECT_EQ(Texts().back(), "Programming->64Byte");
  EXPECT_EQ(Texts()[Texts().size() - 2], "KYT设备恢复应答，升级继续");
  EXPECT_FALSE(run_.silenceTold());
  // A second silence is reported again.
  rig_.now += 10000ms;
  Watch();
  EXPECT_EQ(Texts().back(), "KYT设备10秒无应答，升级尚未完成");
  Status(3, STATUS_UPGRADE_DONE);
  EXPECT_EQ(Watch(), -1);
}

TEST_F(HostRunTest, EachKnownFailureEndsTheTransferWithOneLine) {
  const struct {
    const char* name;
    void (*fail)(HostRun&);
    std::vector<std::string> lines;
  } cases[] = {
      {"device lost", [](HostRun& r) { r.DeviceLost("the device hung up the line"); },
       {"KYT设备已拔出（the device hung up the line）", "升级未完成，设备固件不完整"}},
      {"link closed", [](HostRun& r) { r.LinkClosed(); }, {"升级未完成，设备固件不完整"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.Start(image_);
    rig_.sink.rows.clear();
    c.fail(run_);
    EXPECT_FALSE(run_.running());
    EXPECT_EQ(Texts(), c.lines);
    // Outside a transfer only the loss itself is reported.
    rig_.sink.rows.clear();
    c.fail(run_);
    EXPECT_EQ(Texts().size(), c.lines.size() - 1);
  }
}

TEST_F(HostRunTest, CountsEveryByteAndTheFurthestEndServedWithinTheImage) {
  rig_.Start(image_);
  Request(1, 4064);  // 4064 + 64 runs past the 4096 bytes: counted to the end
  EXPECT_EQ(run_.bytesServed(), 4096u);
  rig_.Start(image_);
  EXPECT_EQ(run_.bytesServed(), 0u);  // a new start counts afresh
  Request(2, 128);
  Request(3, 0);  // a repeat further back keeps the furthest end
  EXPECT_EQ(run_.bytesServed(), 192u);
  rig_.link.refuseWrites = true;
  Request(4, 1024);  // not answered: not served
  EXPECT_EQ(run_.bytesServed(), 192u);
  EXPECT_EQ(run_.bytesReceived(), 4 * (FRAME_OVERHEAD + 8u));
}

// The give-up limit (kytflash's --timeout), with each way a device can fail
// to move: how the run says it gave up, and when.
TEST(HostRunGiveUp, SaysHowTheDeviceFailedToMove) {
  const struct {
    const char* name;
    void (*act)(test::HostRig&);  // after Connect, with the time at 1 s
    std::chrono::milliseconds at;  // when the run gives up, from Connect
    SilenceKind silence;
    uint32_t offset;
  } cases[] = {
      {"nothing at all", [](test::HostRig&) {}, 5000ms, SilenceKind::kNoConnectAnswer, 0},
      {"noise, no reply", [](test::HostRig& r) { r.Feed(std::vector<uint8_t>{1, 2, 3}); }, 5000ms,
       SilenceKind::kNoValidConnectReply, 0},
      {"silent after the reply",
       [](test::HostRig& r) {
         r.now += 2000ms;
         r.Versions(test::U32s({0x56010203}));
       },
       7000ms, SilenceKind::kSilent, 0},
      {"only damaged frames after the reply",
       [](test::HostRig& r) {
         r.Versions(test::U32s({0x56010203}));
         r.Feed(std::vector<uint8_t>{0xFE, 0x55, 0xAA, 0xFD, 0x03, 0x00});
       },
       5000ms, SilenceKind::kOnlyDamaged, 0},
      {"erase done, no request",
       [](test::HostRig& r) {
         r.Versions(test::U32s({0x56010203}));
         ASSERT_EQ(r.Start(test::ImageOf(std::vector<uint8_t>(4096, 1))), StartResult::kStarted);
         r.now += 1000ms;
         r.Status(1, test::U32s({STATUS_ERASE_DONE}));
         // Heard again and again, but the erase-done does not move it on.
         for (uint8_t s = 2; s < 12; ++s) {
           r.now += 400ms;
           r.Status(s, test::U32s({STATUS_ERASE_DONE}));
         }
       },
       6000ms, SilenceKind::kNoDataAfterErase, 0},
      {"the same request again and again",
       [](test::HostRig& r) {
         r.Versions(test::U32s({0x56010203}));
         ASSERT_EQ(r.Start(test::ImageOf(std::vector<uint8_t>(4096, 1))), StartResult::kStarted);
         r.Status(1, test::U32s({STATUS_ERASE_DONE}));
         r.now += 1000ms;
         r.Request(2, 512, 64);
         for (uint8_t s = 3; s < 13; ++s) {
           r.now += 400ms;
           r.Request(s, 512, 64);
         }
       },
       6000ms, SilenceKind::kStuck, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostRig r(SilencePolicy{.giveUpAfter = 5s});
    const HostRun::Time connected = r.now;
    ASSERT_EQ(r.Connect(), ConnectResult::kSent);
    c.act(r);
    ASSERT_TRUE(r.host.giveUpAt().has_value());
    EXPECT_EQ(*r.host.giveUpAt() - connected, c.at);
    r.now = connected + c.at - 1ms;
    (void)r.Watch();
    EXPECT_EQ(r.rendering.Count(K::kGaveUp), 0);
    r.now = connected + c.at;
    (void)r.Watch();
    ASSERT_EQ(r.rendering.Count(K::kGaveUp), 1);
    EXPECT_EQ(r.rendering.events.back().silence, c.silence);
    EXPECT_EQ(r.rendering.events.back().offset, c.offset);
    // Once: the run has nothing more to watch for it.
    EXPECT_FALSE(r.host.giveUpAt().has_value());
    r.now += 60s;
    (void)r.Watch();
    EXPECT_EQ(r.rendering.Count(K::kGaveUp), 1);
  }
}

}  // namespace
}  // namespace kyt
