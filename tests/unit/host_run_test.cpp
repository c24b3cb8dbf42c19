// One device's host run, with a clock the test moves: when a transfer runs,
// what ends it, when the user hears that the device is silent, when the run
// gives up, and that every event reaches the one observer.
#include "protocol/host_run.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // The whole image in one request.
  void RequestAll(uint8_t seq) { rig_.Request(seq, 0, image_->length()); }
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
  RequestAll(3);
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
  EXPECT_TRUE(run_.upgradeComplete());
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

// The image holds V1.2.3: a line of its own after the file's says when it
// is not newer than what the device reported, and the upgrade goes on.
TEST_F(HostRunTest, FileLineIsFollowedByAWordWhenTheImageIsNotNewer) {
  const struct {
    const char* name;
    std::vector<uint32_t> reply;  // the connect reply's words; none: no reply
    const char* line;             // after the file's; null: none
  } cases[] = {
      {"older on the device", {0x56010000, 0x56010000}, nullptr},
      {"the same", {0x56010000, 0x56010203}, "所选固件与设备当前的APP版本相同：V1.2.3"},
      {"newer on the device", {0x56010000, 0x56010300}, "所选固件的APP版本比设备当前的旧，设备当前APP版本：V1.3.0"},
      {"another kind", {0x56010000, 0x41010203}, nullptr},
      {"boot version only", {0x56010000}, nullptr},
      {"no reply", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostRig rig;
    rig.link.open = true;
    if (!c.reply.empty()) {
      std::vector<uint8_t> reply;
      for (uint32_t word : c.reply) {
        const std::vector<uint8_t> bytes = test::U32s({word});
        reply.insert(reply.end(), bytes.begin(), bytes.end());
      }
      rig.Versions(reply);
    }
    ASSERT_EQ(rig.Start(image_), StartResult::kStarted);
    std::vector<std::string> expected = {"开始启动升级流程", "升级固件APP版本：V1.2.3，文件：app.hex"};
    if (c.line != nullptr) expected.push_back(c.line);
    EXPECT_EQ(rig.Texts(), expected);
    EXPECT_TRUE(rig.host.running());
  }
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

TEST_F(HostRunTest, CountsEveryByteServedWithinTheImageOnce) {
  rig_.Start(image_);
  Request(1, 4064);  // 4064 + 64 runs past the 4096 bytes: counted to the end
  EXPECT_EQ(run_.bytesServed(), 32u);
  rig_.Start(image_);
  EXPECT_EQ(run_.bytesServed(), 0u);  // a new start counts afresh
  Request(2, 128);
  Request(3, 0);
  Request(4, 32);  // overlaps the first: its new bytes only
  EXPECT_EQ(run_.bytesServed(), 160u);
  Request(5, 64);  // fills the rest of the gap
  EXPECT_EQ(run_.bytesServed(), 192u);
  rig_.link.refuseWrites = true;
  Request(6, 1024);  // not answered: not served
  EXPECT_EQ(run_.bytesServed(), 192u);
  EXPECT_EQ(run_.bytesReceived(), 6 * (FRAME_OVERHEAD + 8u));
}

// The device's upgrade-done against what it was served, on an image of
// 1024 bytes: data in [0, 256) and [512, 768), blank (0xFF) in [256, 512)
// and in [768, 1024) but for one byte at 900.
TEST(HostRunCoverage, DoneCountsOnlyWhenEveryByteButBlankOnesWasServed) {
  auto image = std::make_shared<FirmwareImage>();
  image->bytes.assign(1024, 0xFF);
  std::fill_n(image->bytes.begin(), 256, 0x11);
  std::fill_n(image->bytes.begin() + 512, 256, 0x22);
  image->bytes[900] = 0x00;
  struct Piece {
    uint32_t offset, size;
  };
  const struct {
    const char* name;
    std::vector<Piece> requests;
    uint64_t served;
    uint32_t missing;  // 0: complete
    uint32_t first;
    const char* line;  // the line before the last, when incomplete
  } cases[] = {
      {"all, in order", {{0, 256}, {256, 256}, {512, 256}, {768, 256}}, 1024, 0, 0, nullptr},
      {"blank piece skipped", {{0, 256}, {512, 256}, {768, 256}}, 768, 0, 0, nullptr},
      {"past the end counts to the end", {{0, 256}, {512, 600}}, 768, 0, 0, nullptr},
      {"out of order, repeated, overlapping",
       {{512, 300}, {0, 128}, {64, 128}, {100, 50}, {0, 256}, {768, 256}}, 768, 0, 0, nullptr},
      {"a real gap", {{0, 256}, {256, 256}, {768, 256}}, 768, 256, 512,
       "设备报告升级完成，但从未请求固件的256字节，第一个位于偏移0x00000200"},
      {"one byte in a blank tail", {{0, 256}, {512, 256}, {768, 132}}, 644, 1, 900,
       "设备报告升级完成，但从未请求固件的1字节，第一个位于偏移0x00000384"},
      {"done before any request", {}, 0, 513, 0,
       "设备报告升级完成，但从未请求固件的513字节，第一个位于偏移0x00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostRig rig;
    rig.link.open = true;
    ASSERT_EQ(rig.Start(image), StartResult::kStarted);
    uint8_t seq = 1;
    rig.Status(seq++, test::U32s({STATUS_ERASE_DONE}));
    for (const Piece& p : c.requests) rig.Request(seq++, p.offset, p.size);
    rig.Status(seq++, test::U32s({STATUS_UPGRADE_DONE}));
    EXPECT_FALSE(rig.host.running());
    EXPECT_EQ(rig.host.bytesServed(), c.served);
    const std::vector<std::string> texts = rig.Texts();
    if (c.missing == 0) {
      EXPECT_TRUE(rig.host.upgradeComplete());
      EXPECT_EQ(texts.back(), "升级成功");
      EXPECT_EQ(rig.progress.position, rig.progress.maximum);
      continue;
    }
    EXPECT_FALSE(rig.host.upgradeComplete());
    EXPECT_EQ(rig.host.neverServed().bytes, c.missing);
    EXPECT_EQ(rig.host.neverServed().first, c.first);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], c.line);
    EXPECT_EQ(texts.back(), "升级未完成，设备固件不完整");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "升级成功"), 0);
    // The bar stays where the requests left it.
    EXPECT_LT(rig.progress.position, rig.progress.maximum);
    EXPECT_EQ(rig.rendering.Count(HostEventKind::kDone), 0);
    EXPECT_EQ(rig.rendering.Count(HostEventKind::kTransferEnded), 1);
  }
}

TEST(HostRunCoverage, ServedRangesMergeWhateverTheOrder) {
  ServedRanges r;
  r.Add(40, 50);
  r.Add(0, 10);
  r.Add(20, 30);
  r.Add(60, 60);  // empty
  EXPECT_EQ(r.count(), 30u);
  EXPECT_EQ(r.ranges().size(), 3u);
  r.Add(5, 45);  // joins all three
  EXPECT_EQ(r.ranges(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 50}}));
  EXPECT_EQ(r.count(), 50u);
  r.Add(50, 55);  // touching: one range
  r.Add(70, 80);
  EXPECT_EQ(r.ranges(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 55}, {70, 80}}));
  EXPECT_EQ(r.count(), 65u);
  const std::vector<uint8_t> image(100, 0x00);
  EXPECT_EQ(r.NeverServed(image).bytes, 35u);
  EXPECT_EQ(r.NeverServed(image).first, 55u);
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

// Devices that keep the host busy going nowhere, played against the give-up
// limit (5 s) and the erase bound (20 s) with a clock the test moves in
// steps of 100 ms. The host starts the upgrade as soon as a connect reply
// with versions came, as kytflash does. Each device gets a chance to talk
// at every step; what it says depends on the time since Connect.
struct Device {
  test::HostRig& r;
  int ms;       // since Connect
  int startMs;  // when the start frame went out; -1 before
  uint8_t seq;  // a new one for every frame
  bool Every(int from, int period) const { return ms >= from && (ms - from) % period == 0; }
  void Versions() { r.Feed(test::FrameOf(CMD_CONNECT, seq++, test::U32s({0x56010000, 0x56010203}))); }
  void Status(uint32_t code) { r.Status(seq++, test::U32s({code})); }
  void Request(uint32_t offset) { r.Request(seq++, offset, 1024); }
};

struct Misbehaviour {
  const char* name;
  void (*talk)(Device&);
  int gaveUpAtMs;  // -1: the upgrade completes
  SilenceKind silence;
  StallPhase phase;
  uint32_t offset;
};

TEST(HostRunGiveUp, DevicesBusyGoingNowhereAreGivenUpOnTheirBound) {
  constexpr uint32_t kLength = 4096;
  const Misbehaviour cases[] = {
      {"erasing for ever",
       [](Device& d) {
         if (d.ms == 200) d.Versions();
         if (d.startMs >= 0 && d.Every(d.startMs + 300, 300)) d.Status(STATUS_ERASING);
       },
       200 + 20000, SilenceKind::kEraseTooLong, StallPhase::kErase, 0},
      {"connect replies for ever",
       [](Device& d) {
         if (d.ms == 200 || (d.startMs >= 0 && d.Every(d.startMs + 300, 300))) d.Versions();
       },
       200 + 5000, SilenceKind::kConnectReplies, StallPhase::kErase, 0},
      {"requests past the end for ever",
       [](Device& d) {
         if (d.ms == 200) d.Versions();
         if (d.ms == 500) d.Status(STATUS_ERASE_DONE);
         if (d.Every(800, 300)) d.Request(kLength + static_cast<uint32_t>(d.ms) * 64);
       },
       500 + 5000, SilenceKind::kPastEnd, StallPhase::kTransfer, kLength + 5300 * 64},
      {"the same request for ever",
       [](Device& d) {
         if (d.ms == 200) d.Versions();
         if (d.ms == 500) d.Status(STATUS_ERASE_DONE);
         if (d.Every(800, 300)) d.Request(1024);
       },
       800 + 5000, SilenceKind::kStuck, StallPhase::kTransfer, 1024},
      {"erase done again and again",
       [](Device& d) {
         if (d.ms == 200) d.Versions();
         if (d.Every(500, 300)) d.Status(STATUS_ERASE_DONE);
       },
       500 + 5000, SilenceKind::kNoDataAfterErase, StallPhase::kTransfer, 0},
      // The device asked for a piece, asked for it once more, then sent
      // nothing at all: silent, whatever it asked before.
      {"retried once, then nothing",
       [](Device& d) {
         if (d.ms == 200) d.Versions();
         if (d.ms == 500) d.Status(STATUS_ERASE_DONE);
         if (d.ms == 800) d.Request(0);
         if (d.ms == 1100 || d.ms == 1600) d.Request(1024);
       },
       1100 + 5000, SilenceKind::kSilent, StallPhase::kTransfer, 1024},
      {"silent during the erase",
       [](Device& d) {
         if (d.ms == 200) d.Versions();
         if (d.startMs >= 0 && d.ms == d.startMs + 300) d.Status(STATUS_ERASING);
       },
       500 + 5000, SilenceKind::kSilent, StallPhase::kErase, 0},
      {"frames of an unknown command after the start",
       [](Device& d) {
         if (d.ms == 200) d.Versions();
         if (d.startMs >= 0 && d.Every(d.startMs + 300, 300)) {
           d.r.Feed(test::FrameOf(0x5A, d.seq++, test::U32s({0})));
         }
       },
       200 + 5000, SilenceKind::kUnknownFrames, StallPhase::kErase, 0},
      {"status reports before any reply",
       [](Device& d) {
         if (d.Every(200, 300)) d.Status(STATUS_ERASING);
       },
       5000, SilenceKind::kNoConnectReply, StallPhase::kConnect, 0},
      // A slow erase that reports its progress within the limit and ends
      // within the bound is no stall.
      {"slow erase within the bound",
       [](Device& d) {
         if (d.ms == 200) d.Versions();
         if (d.startMs < 0) return;
         const int since = d.ms - d.startMs;
         if (since > 0 && since < 19000 && since % 4000 == 0) d.Status(STATUS_ERASING);
         if (since == 19000) d.Status(STATUS_ERASE_DONE);
         if (since > 19000 && since <= 23000 && since % 1000 == 0) {
           d.Request(static_cast<uint32_t>(since - 20000) * 1024 / 1000);
         }
         if (since == 24000) d.Status(STATUS_UPGRADE_DONE);
       },
       -1, SilenceKind::kSilent, StallPhase::kConnect, 0},
  };
  for (const Misbehaviour& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostRig r(SilencePolicy{.giveUpAfter = 5s, .eraseBound = 20s});
    const HostRun::Time connected = r.now;
    ASSERT_EQ(r.Connect(), ConnectResult::kSent);
    Device d{r, 0, -1, 0};
    int gaveUpAt = -1;
    for (int ms = 0; ms <= 60000 && gaveUpAt < 0 && !r.proc().upgradeDone(); ms += 100) {
      r.now = connected + std::chrono::milliseconds(ms);
      d.ms = ms;
      c.talk(d);
      if (d.startMs < 0 && r.proc().versionsReceived()) {
        ASSERT_EQ(r.Start(test::ImageOf(std::vector<uint8_t>(kLength, 1))), StartResult::kStarted);
        d.startMs = ms;
      }
      (void)r.Watch();
      if (r.rendering.Count(K::kGaveUp) != 0) gaveUpAt = ms;
    }
    EXPECT_EQ(gaveUpAt, c.gaveUpAtMs);
    if (c.gaveUpAtMs < 0) {
      EXPECT_TRUE(r.proc().upgradeDone());
      continue;
    }
    ASSERT_EQ(r.rendering.Count(K::kGaveUp), 1);
    const HostEvent& e = r.rendering.events.back();
    EXPECT_EQ(e.silence, c.silence);
    EXPECT_EQ(e.phase, c.phase);
    EXPECT_EQ(e.offset, c.offset);
    if (c.silence == SilenceKind::kUnknownFrames) {
      EXPECT_EQ(e.command, 0x5A);
    }
    if (c.silence == SilenceKind::kPastEnd) {
      EXPECT_EQ(e.total, kLength);
    }
  }
}

// A line that loops back hands the host its own frames: none of them is the
// device's answer, so no upgrade can start on one, and the run says what
// came back.
TEST(HostRunGiveUp, TheHostsOwnFramesComingBackAreNoAnswer) {
  test::HostRig r(SilencePolicy{.giveUpAfter = 5s});
  ASSERT_EQ(r.Connect(), ConnectResult::kSent);
  r.now += 100ms;
  r.Feed(r.link.TakeSent());  // the connect frame, back
  TxFrame tx;
  r.Feed(tx.BuildStart(4096));
  r.Feed(tx.BuildEraseAck());
  r.Feed(tx.BuildData(0, 16, [](uint8_t* p) { std::fill_n(p, 16, 0xA5); }));
  EXPECT_FALSE(r.proc().versionsReceived());
  EXPECT_EQ(r.rendering.Count(K::kVersions), 0);
  EXPECT_EQ(r.Texts(), (std::vector<std::string>{"打开KYT串口设备成功", "发送连接KYT设备指令"}));
  EXPECT_TRUE(r.link.frames.empty());
  r.now += 4900ms;
  (void)r.Watch();
  ASSERT_EQ(r.rendering.Count(K::kGaveUp), 1);
  EXPECT_EQ(r.rendering.events.back().silence, SilenceKind::kEcho);
  EXPECT_EQ(r.rendering.events.back().phase, StallPhase::kConnect);

  // A device on the same line (an echoing modem) is still heard.
  test::HostRig modem(SilencePolicy{.giveUpAfter = 5s});
  ASSERT_EQ(modem.Connect(), ConnectResult::kSent);
  modem.Feed(modem.link.TakeSent());
  modem.Versions(test::U32s({0x56010000, 0x56010203}));
  EXPECT_TRUE(modem.proc().versionsReceived());
  EXPECT_EQ(modem.Texts(), (std::vector<std::string>{"打开KYT串口设备成功", "发送连接KYT设备指令", "KYT设备连接成功!!!",
                                                     "Boot版本：V1.0.0", "APP版本：V1.2.3"}));
}

// The window gives up on nothing: it tells once that the erase runs past
// its bound, and the transfer goes on when the erase ends.
TEST_F(HostRunTest, WindowTellsOnceThatTheEraseRunsPastItsBound) {
  rig_.Start(image_);
  for (int s = 1; s <= 70; ++s) {
    rig_.now += 1s;
    Status(static_cast<uint8_t>(s), STATUS_ERASING);
    (void)Watch();
  }
  EXPECT_EQ(rig_.rendering.Count(K::kEraseLong), 1);
  EXPECT_EQ(rig_.rendering.Count(K::kSilent), 0);
  EXPECT_NE(std::find(Texts().begin(), Texts().end(), "KYT设备擦除FLASH已超过60秒，升级尚未完成"), Texts().end());
  EXPECT_TRUE(run_.running());
  Status(100, STATUS_ERASE_DONE);
  RequestAll(101);
  Status(102, STATUS_UPGRADE_DONE);
  EXPECT_EQ(Texts().back(), "升级成功");
  // A new start watches its erase afresh.
  rig_.Start(image_);
  rig_.now += 61s;
  (void)Watch();
  EXPECT_EQ(rig_.rendering.Count(K::kEraseLong), 2);
}

}  // namespace
}  // namespace kyt
