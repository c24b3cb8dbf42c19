// Devices that misbehave, seen through the whole receive path: frames built
// as a device would put them on the line go through the host run's frame
// receiver into the upgrade procedure, whose frames land in a recording link. None of these
// may crash, hang, send a frame that was not asked for, or leave the receiver
// unable to take the next good frame.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "protocol/frame.h"
#include "support/frames.h"
#include "support/hex_builder.h"
#include "support/host_rig.h"

namespace kyt {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using test::FrameOf;
using test::U32s;

Bytes Status(uint8_t seq, uint32_t code) { return FrameOf(CMD_STATUS, seq, U32s({code})); }
Bytes Request(uint8_t seq, uint32_t offset, uint32_t size) {
  return FrameOf(CMD_DATA, seq, U32s({offset, size}));
}

std::string Programming(uint32_t offset) { return "Programming->" + std::to_string(offset) + "Byte"; }

// Host and line, from the device's bytes to the host's frames.
struct Wire : test::HostRig {
  // Connects, starts an upgrade of `image`, and forgets what that logged and wrote.
  void Started(Bytes image) {
    ASSERT_EQ(Connect(), ConnectResult::kSent);
    auto img = std::make_shared<FirmwareImage>();
    img->bytes = std::move(image);
    ASSERT_EQ(Start(img), StartResult::kStarted);
    link.frames.clear();
    sink.rows.clear();
  }
  [[nodiscard]] std::vector<HostEvent> requests() const { return rendering.Requests(); }
  [[nodiscard]] RxState rxState() const { return host.receiver().state(); }
};

// ---- Connect replies ----

TEST(MisbehavingDevice, ConnectReplyOfEveryLengthIsLoggedAndNeverAnswered) {
  for (unsigned len = 0; len <= RX_MAX_PAYLOAD; ++len) {
    SCOPED_TRACE("payload length " + std::to_string(len));
    Wire w;
    w.link.open = true;
    Bytes payload = U32s({0x56010203, 0x41020A10});
    payload.resize(len, 0x41);
    w.Feed(FrameOf(CMD_CONNECT, static_cast<uint8_t>(len), payload));

    Lines want = {"KYT设备连接成功!!!"};
    if (len == 4 || len == 8) {
      want.push_back("Boot版本：V1.2.3");
      if (len == 8) want.push_back("APP版本：A2.10.16");
    } else {
      want.push_back("错误的参数");
    }
    EXPECT_EQ(w.sink.Texts(), want);
    EXPECT_EQ(w.proc().versionsReceived(), len == 4 || len == 8);
    EXPECT_TRUE(w.link.frames.empty());
    EXPECT_EQ(w.rxState(), RX_SYNC0);
  }
}

TEST(MisbehavingDevice, ConnectReplyLongerThanTheReceiverTakesIsNotSeenAtAll) {
  for (unsigned len : {65u, 200u, 1000u}) {
    SCOPED_TRACE("payload length " + std::to_string(len));
    Wire w;
    w.Feed(FrameOf(CMD_CONNECT, 1, Bytes(len, 0x56)));
    EXPECT_TRUE(w.sink.rows.empty());
    EXPECT_FALSE(w.proc().versionsReceived());
    // The receiver finds the next good frame after the refused one.
    w.Feed(FrameOf(CMD_CONNECT, 2, U32s({0x56010203})));
    EXPECT_EQ(w.sink.Texts(), (Lines{"KYT设备连接成功!!!", "Boot版本：V1.2.3"}));
  }
}

// ---- Status frames ----

struct OddStatus {
  const char* name;
  Bytes payload;
};
void PrintTo(const OddStatus& c, std::ostream* os) { *os << c.name; }

class OddStatusFrames : public ::testing::TestWithParam<OddStatus> {};

// Ignored - no line, no frame - but its sequence is remembered, so an
// erase-done that repeats it is taken as a repeat and the next one is not.
TEST_P(OddStatusFrames, AreIgnoredButTheirSequenceCounts) {
  Wire w;
  w.Started(Bytes(256, 0x11));
  w.Feed(FrameOf(CMD_STATUS, 9, GetParam().payload));
  EXPECT_TRUE(w.sink.rows.empty());
  EXPECT_TRUE(w.link.frames.empty());
  EXPECT_FALSE(w.proc().upgradeDone());

  w.Feed(Status(9, STATUS_ERASE_DONE));
  EXPECT_TRUE(w.link.frames.empty());
  w.Feed(Status(10, STATUS_ERASE_DONE));
  EXPECT_EQ(w.link.frames.size(), 1u);
  EXPECT_EQ(w.sink.Texts(), Lines{"擦除FLASH......OK"});
}

INSTANTIATE_TEST_SUITE_P(
    MisbehavingDevice, OddStatusFrames,
    ::testing::Values(OddStatus{"CodeZero", U32s({0})}, OddStatus{"CodeFour", U32s({4})},
                      OddStatus{"CodeAllOnes", U32s({0xFFFFFFFF})},
                      OddStatus{"EraseDoneHighBitSet", U32s({0x80000002})},
                      OddStatus{"Empty", {}}, OddStatus{"ThreeBytesOfEraseDone", {2, 0, 0}},
                      OddStatus{"UpgradeDoneInFiveBytes", {3, 0, 0, 0, 0}},
                      OddStatus{"EraseDoneInEightBytes", U32s({2, 2})},
                      OddStatus{"SixtyFourBytes", Bytes(64, 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Data requests ----

struct SizeCase {
  const char* name;
  uint32_t size;
  bool answered;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RequestSizes : public ::testing::TestWithParam<SizeCase> {};

// Anything that fits the transmit buffer is answered in full, 0xFF past the
// image; anything larger gets no frame, but the log and progress follow.
TEST_P(RequestSizes, FitTheTransmitBufferOrGetNoFrame) {
  const SizeCase& c = GetParam();
  const Bytes image = test::PatternBytes(1000, 5);
  Wire w;
  w.Started(image);
  w.Feed(Request(1, 0, c.size));

  EXPECT_EQ(w.sink.Texts(), Lines{Programming(0)});
  ASSERT_EQ(w.requests().size(), 1u);
  EXPECT_EQ(w.requests()[0].answered, c.answered);
  if (!c.answered) {
    EXPECT_TRUE(w.link.frames.empty());
    return;
  }
  ASSERT_EQ(w.link.frames.size(), 1u);
  const Bytes& f = w.link.frames[0];
  ASSERT_EQ(f.size(), std::size_t{c.size} + 4 + FRAME_OVERHEAD);
  EXPECT_LE(f.size(), TX_FRAME_CAPACITY);
  EXPECT_EQ(GetU32(f.data() + 8), 0u);
  for (uint32_t k = 0; k < c.size; ++k) {
    const uint8_t want = k < image.size() ? image[k] : 0xFF;
    ASSERT_EQ(f[12 + k], want) << "data byte " << k;
  }
  const uint16_t crc = FrameChecksum(f.data(), f.size() - 2);
  EXPECT_EQ(f[f.size() - 2] | f[f.size() - 1] << 8, crc);
}

INSTANTIATE_TEST_SUITE_P(
    MisbehavingDevice, RequestSizes,
    ::testing::Values(SizeCase{"Zero", 0, true}, SizeCase{"One", 1, true},
                      SizeCase{"LargestThatFits", 65522, true}, SizeCase{"OneTooMany", 65523, false},
                      SizeCase{"WholeBuffer", 65536, false}, SizeCase{"HighBitSet", 0x80000000u, false},
                      SizeCase{"AllOnes", 0xFFFFFFFFu, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct OffsetCase {
  const char* name;
  uint32_t offset;
  uint32_t size;
  uint32_t imageBytesInFrame;  // the rest of the frame must be 0xFF
  bool answered;
};
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class RequestOffsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(RequestOffsets, InsideTheImageAreServedAndOthersOnlyLogged) {
  const OffsetCase& c = GetParam();
  const Bytes image = test::PatternBytes(1000, 6);
  Wire w;
  w.Started(image);
  w.Feed(Request(1, c.offset, c.size));

  // The offset prints as the unsigned number the device sent.
  EXPECT_EQ(w.sink.Texts(), Lines{Programming(c.offset)});
  EXPECT_EQ(w.progress.position, std::min(c.offset / 100, w.progress.maximum));
  if (!c.answered) {
    EXPECT_TRUE(w.link.frames.empty());
    return;
  }
  ASSERT_EQ(w.link.frames.size(), 1u);
  const Bytes& f = w.link.frames[0];
  ASSERT_EQ(f.size(), std::size_t{c.size} + 14);
  EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 12 + c.imageBytesInFrame),
            Bytes(image.begin() + c.offset, image.begin() + c.offset + c.imageBytesInFrame));
  EXPECT_EQ(Bytes(f.begin() + 12 + c.imageBytesInFrame, f.end() - 2),
            Bytes(c.size - c.imageBytesInFrame, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(
    MisbehavingDevice, RequestOffsets,
    ::testing::Values(OffsetCase{"LastByte", 999, 16, 1, true},
                      OffsetCase{"RunningFarPastTheEnd", 990, 65522, 10, true},
                      OffsetCase{"AtTheEnd", 1000, 16, 0, false},
                      OffsetCase{"JustPastTheEnd", 1001, 16, 0, false},
                      OffsetCase{"AtTheBufferEnd", IMAGE_CAPACITY, 16, 0, false},
                      OffsetCase{"HighBitSetPrintsUnsigned", 0x80000000u, 16, 0, false},
                      OffsetCase{"AllOnesPrintsUnsigned", 0xFFFFFFFFu, 16, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MisbehavingDevice, RequestRunningPastTheImageBufferIsPaddedNotOverread) {
  Bytes image(IMAGE_CAPACITY, 0x5A);
  Wire w;
  w.Started(std::move(image));
  w.Feed(Request(1, IMAGE_CAPACITY - 8, 64));
  w.Feed(Request(2, IMAGE_CAPACITY - 1, 65522));

  ASSERT_EQ(w.link.frames.size(), 2u);
  const Bytes& a = w.link.frames[0];
  EXPECT_EQ(Bytes(a.begin() + 12, a.begin() + 20), Bytes(8, 0x5A));
  EXPECT_EQ(Bytes(a.begin() + 20, a.end() - 2), Bytes(56, 0xFF));
  const Bytes& b = w.link.frames[1];
  ASSERT_EQ(b.size(), TX_FRAME_CAPACITY);
  EXPECT_EQ(b[12], 0x5A);
  EXPECT_EQ(Bytes(b.begin() + 13, b.end() - 2), Bytes(65521, 0xFF));
}

// ---- The line itself ----

TEST(MisbehavingDevice, PortVanishingWhileADataFrameIsWrittenStopsAnswersUntilReconnected) {
  const Bytes image = test::PatternBytes(4096, 8);
  Wire w;
  w.Started(image);
  w.link.vanishOnWrite = w.link.writes + 2;
  w.Feed(Request(1, 0, 1024));
  w.Feed(Request(2, 1024, 1024));  // the device goes during this write
  w.Feed(Request(3, 2048, 1024));  // bytes that were already on their way

  ASSERT_EQ(w.requests().size(), 3u);
  EXPECT_TRUE(w.requests()[0].answered);
  EXPECT_FALSE(w.requests()[1].answered);
  EXPECT_FALSE(w.requests()[2].answered);
  EXPECT_EQ(w.link.frames.size(), 1u);
  EXPECT_FALSE(w.link.IsOpen());
  EXPECT_FALSE(w.proc().upgradeDone());
  EXPECT_EQ(w.sink.Texts(), (Lines{Programming(0), Programming(1024), Programming(2048)}));

  // Plugged in again: a fresh connect and start serve the image from the top.
  w.link.frames.clear();
  ASSERT_EQ(w.Connect(), ConnectResult::kSent);
  auto img = std::make_shared<FirmwareImage>();
  img->bytes = image;
  ASSERT_EQ(w.Start(img), StartResult::kStarted);
  w.Feed(Request(4, 2048, 1024));
  ASSERT_EQ(w.link.frames.size(), 3u);  // connect, start, data
  EXPECT_EQ(Bytes(w.link.frames[2].begin() + 12, w.link.frames[2].end() - 2),
            Bytes(image.begin() + 2048, image.begin() + 3072));
}

TEST(MisbehavingDevice, PortVanishingDuringTheStartFrameIsReported) {
  Wire w;
  ASSERT_EQ(w.Connect(), ConnectResult::kSent);
  w.link.vanishOnWrite = w.link.writes + 1;
  auto img = std::make_shared<FirmwareImage>();
  img->bytes = Bytes(100, 1);
  EXPECT_EQ(w.Start(img), StartResult::kWriteFailed);
  EXPECT_FALSE(w.link.IsOpen());
  // The device's stale erase-done meets a closed port: no acknowledge.
  w.Feed(Status(1, STATUS_ERASE_DONE));
  EXPECT_EQ(w.link.frames.size(), 1u);  // only the connect frame
}

TEST(MisbehavingDevice, PortVanishingDuringTheEraseAcknowledgeDoesNotCrash) {
  Wire w;
  w.Started(Bytes(100, 1));
  w.link.vanishOnWrite = w.link.writes + 1;
  w.Feed(Status(1, STATUS_ERASING));
  w.Feed(Status(2, STATUS_ERASE_DONE));
  w.Feed(Request(3, 0, 16));
  EXPECT_TRUE(w.link.frames.empty());
  EXPECT_FALSE(w.link.IsOpen());
  EXPECT_EQ(w.sink.Texts(), (Lines{"KYT设备正在擦除FLASH", "擦除FLASH......OK", Programming(0)}));
}

TEST(MisbehavingDevice, PortHeldByAnotherProgramSendsNothingAndSaysWhy) {
  Wire w;
  w.link.refuseOpen = true;
  w.link.refuseReason = "Device or resource busy";
  EXPECT_EQ(w.Connect(), ConnectResult::kOpenFailed);
  EXPECT_EQ(w.sink.Texts(), Lines{"打开KYT串口设备失败: Device or resource busy"});
  auto img = std::make_shared<FirmwareImage>();
  img->bytes = Bytes(100, 1);
  EXPECT_EQ(w.Start(img), StartResult::kPortClosed);
  EXPECT_EQ(w.link.writes, 0);
}

// A loopback plug (or a device that echoes) hands the host its own frames.
// None of them may pass for a device's answer.
TEST(MisbehavingDevice, EchoOfTheHostsOwnFramesIsNeverTakenForTheDevice) {
  Wire w;
  const Bytes image = test::PatternBytes(70000, 9);
  w.Started(image);
  w.Feed(Request(1, 0, 200));
  ASSERT_EQ(w.link.frames.size(), 1u);
  const Bytes dataFrame = w.link.frames[0];
  w.link.frames.clear();
  w.sink.rows.clear();

  // Each build overwrites the one buffer, so copy every frame out at once.
  TxFrame tx;
  auto copy = [](std::span<const uint8_t> f) { return Bytes(f.begin(), f.end()); };
  const std::vector<Bytes> echoes = {copy(tx.BuildConnect()), copy(tx.BuildEraseAck()),
                                     copy(tx.BuildStart(70000)), dataFrame};
  for (const Bytes& e : echoes) w.Feed(e);

  EXPECT_TRUE(w.link.frames.empty());
  EXPECT_FALSE(w.proc().versionsReceived());
  EXPECT_FALSE(w.proc().upgradeDone());
  // Not even the connect echo passes for a reply: nothing is logged.
  EXPECT_TRUE(w.sink.Texts().empty());
  EXPECT_EQ(w.rendering.Count(HostEventKind::kVersions), 0);
  // The frames after them are the device's again.
  w.Feed(FrameOf(CMD_CONNECT, 0, U32s({0x56010203})));
  EXPECT_EQ(w.sink.Texts(), (Lines{"KYT设备连接成功!!!", "Boot版本：V1.2.3"}));
}

}  // namespace
}  // namespace kyt
