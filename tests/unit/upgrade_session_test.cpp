// The window's watch over a transfer, with a clock the test moves: when a
// transfer runs, what ends it, and when the user hears that the device is
// silent.
#include "protocol/upgrade_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/recording_log.h"
#include "support/upgrade_fakes.h"

namespace kyt {
namespace {

// Wires a real session to a real procedure, with fakes around them. The members are built from top
// to bottom, so the procedure has to stand above the session that uses it. The constructor opens
// the link, records each running change in order and prepares a 4096-byte image that Start()
// accepts.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    link_.open = true;
    session_.SetRunningChanged([this](bool r) { changes_.push_back(r); });
    auto image = std::make_shared<FirmwareImage>();
    image->bytes.assign(4096, 0x5A);
    image->appVersion = 0x56010203;
    image_ = image;
  }
  void Status(uint8_t seq, uint32_t code) {
    // Just the low byte of the code is carried over, so codes must stay below 256.
    const uint8_t payload[4] = {static_cast<uint8_t>(code), 0, 0, 0};
    session_.HandleDeviceStatus(seq, payload, 4);
  }
  void Request(uint8_t seq, uint32_t offset) {
    // Offset and size low byte first. Only the low 16 bits of the offset are kept; the size is
    // fixed at 64.
    const uint8_t payload[8] = {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), 0, 0, 64, 0, 0, 0};
    session_.HandleDataRequest(seq, payload);
  }
  std::vector<std::string> Texts() const { return sink_.Texts(); }

  // The session's time in milliseconds, read anew at each call, so adding to it lets time pass
  // without waiting.
  int64_t now_ = 1000;
  test::FixedClock clock_;
  test::RecordingLog sink_;
  EventLog log_{clock_, sink_};
  test::FakeProgress progress_;
  test::RecordingLink link_;
  UpgradeProcedure procedure_{log_, progress_, link_, [] { return std::optional<std::string>("/dev/x"); }};
  UpgradeSession session_{log_, procedure_, [this] { return now_; }, 10000};
  std::shared_ptr<const FirmwareImage> image_;
  std::vector<bool> changes_;
};

TEST_F(SessionTest, RunsFromTheStartFrameUntilTheDeviceReportsItsUpgradeDone) {
  EXPECT_FALSE(session_.running());
  // -1 means that there is no transfer to watch.
  EXPECT_EQ(session_.CheckStall(), -1);
  EXPECT_EQ(session_.Start(image_, "app.hex", false), StartResult::kStarted);
  EXPECT_TRUE(session_.running());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"开始启动升级流程", "升级固件APP版本：V1.2.3，文件：app.hex"}));
  Status(1, STATUS_ERASING);
  Status(2, STATUS_ERASE_DONE);
  Request(3, 0);
  EXPECT_TRUE(session_.running());
  Status(4, STATUS_UPGRADE_DONE);
  EXPECT_FALSE(session_.running());
  EXPECT_EQ(Texts().back(), "升级成功");
  EXPECT_EQ(changes_, (std::vector<bool>{true, false}));
  // Every frame still reached the procedure: the erase was acknowledged
  // and the request answered.
  EXPECT_EQ(link_.frames.size(), 3u);
}

// Neither refusal may report a change, not even a quick true and false. Both lines remain because
// a refused start does not clear the log.
TEST_F(SessionTest, ARefusedStartIsNoTransfer) {
  auto empty = std::make_shared<const FirmwareImage>();
  EXPECT_EQ(session_.Start(empty, "x.hex", false), StartResult::kNoImage);
  link_.open = false;
  EXPECT_EQ(session_.Start(image_, "app.hex", false), StartResult::kPortClosed);
  EXPECT_FALSE(session_.running());
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"当前选择无效，没有找到固件文件", "KYT串口设备未打开，请先连接设备"}));
}

// The image has no app version set, which the line must say in words. The last argument of Start()
// adds the note that the file was changed and loaded again.
TEST_F(SessionTest, FileLineNamesAReloadAndAMissingVersion) {
  auto bare = std::make_shared<FirmwareImage>();
  bare->bytes.assign(16, 1);
  session_.Start(bare, "b.hex", true);
  EXPECT_EQ(Texts().back(), "升级固件APP版本：未找到，文件（已改变，已重新加载）：b.hex");
}

// Unlike a refusal, this one is closed with the line for an unfinished upgrade.
TEST_F(SessionTest, StartFrameNotSentIsAFailedUpgrade) {
  link_.refuseWrites = true;
  EXPECT_EQ(session_.Start(image_, "app.hex", false), StartResult::kWriteFailed);
  EXPECT_FALSE(session_.running());
  EXPECT_EQ(Texts().back(), "升级未完成，设备固件不完整");
}

TEST_F(SessionTest, SilenceIsReportedOnceAndTheTransferGoesOnWhenTheDeviceAnswers) {
  session_.Start(image_, "app.hex", false);
  // While the device is within its limit, the result is the time left until it would count as
  // silent.
  EXPECT_EQ(session_.CheckStall(), 10000);
  now_ += 6000;
  Request(1, 0);  // heard: the silence counts from here
  now_ += 9999;
  // 15,999 ms after the start but 9,999 after the request, so 1 ms is left.
  EXPECT_EQ(session_.CheckStall(), 1);
  EXPECT_FALSE(session_.stallReported());
  now_ += 1;
  const std::size_t before = Texts().size();
  // The limit is reached: this call writes the line and returns a full interval again, not 0.
  EXPECT_EQ(session_.CheckStall(), 10000);
  now_ += 30000;
  session_.CheckStall();
  EXPECT_EQ(Texts().size(), before + 1);  // once, however long it lasts
  EXPECT_EQ(Texts().back(), "KYT设备10秒无应答，升级尚未完成");
  EXPECT_TRUE(session_.running());

  Request(2, 64);
  EXPECT_EQ(Texts().back(), "Programming->64Byte");
  // The recovery line comes before the one for the request, so the session has to note the sign of
  // life before it hands the frame on.
  EXPECT_EQ(Texts()[Texts().size() - 2], "KYT设备恢复应答，升级继续");
  EXPECT_FALSE(session_.stallReported());
  // A second silence is reported again.
  now_ += 10000;
  session_.CheckStall();
  EXPECT_EQ(Texts().back(), "KYT设备10秒无应答，升级尚未完成");
  Status(3, STATUS_UPGRADE_DONE);
  EXPECT_EQ(session_.CheckStall(), -1);
}

TEST_F(SessionTest, EachKnownFailureEndsTheTransferWithOneLine) {
  const struct {
    const char* name;
    // The lambdas below capture nothing, so they convert to plain function pointers.
    void (*fail)(UpgradeSession&);
    std::vector<std::string> lines;
  } cases[] = {
      {"device lost", [](UpgradeSession& s) { s.DeviceLost("the device hung up the line"); },
       {"KYT设备已拔出（the device hung up the line）", "升级未完成，设备固件不完整"}},
      {"disconnected", [](UpgradeSession& s) { s.Disconnected(); }, {"升级未完成，设备固件不完整"}},
      {"port closed", [](UpgradeSession& s) { s.LinkClosed(); }, {"升级未完成，设备固件不完整"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One session serves all cases, which works because each failure ends its transfer and allows
    // a new start.
    session_.Start(image_, "app.hex", false);
    sink_.rows.clear();
    c.fail(session_);
    EXPECT_FALSE(session_.running());
    EXPECT_EQ(Texts(), c.lines);
    // Outside a transfer only the loss itself is reported.
    sink_.rows.clear();
    c.fail(session_);
    // The second call finds no transfer, so the line for an unfinished upgrade is not repeated:
    // one line is left for the lost device, none for the other two.
    EXPECT_EQ(Texts().size(), c.lines.size() - 1);
  }
}

}  // namespace
}  // namespace kyt
