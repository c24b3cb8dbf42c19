/*
 * Runs the upgrade procedure without a port or a device and checks what it writes, logs and shows
 * as progress. Each test builds a Rig, whose link fake records frames and whose sink records log
 * lines, then calls Connect or Start, or hands in device messages as if they had been received.
 * Most transfer tests go through Rig::Started first, because a data request is answered from the
 * image that Start was given. Sequence numbers matter throughout: a message with the same number
 * as the one before it of its kind is dropped, so tests use a new number whenever they want a
 * reaction.
 */
#include "protocol/upgrade_procedure.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "support/frames.h"
#include "support/hex_builder.h"
#include "support/host_rig.h"
#include "support/upgrade_fakes.h"

namespace kyt {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using test::FakeProgress;
using test::FixedClock;
using test::ImageOf;
using test::U32s;
using test::RecordingLink;
using test::RecordingLog;

// The expected frames are written out byte by byte, so a change in the framing code cannot hide by
// changing both sides. Four fixed bytes come first, then the command, a zero byte, the payload
// length with its low byte first, the payload, and the checksum in the last two bytes.
const Bytes kConnectFrame = {0xFE, 0x55, 0xAA, 0xFD, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x83, 0xAF};
const Bytes kEraseAckFrame = {0xFE, 0x55, 0xAA, 0xFD, 0x02, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x5A};
// The length field is 8, for two little-endian words: the image length 0x1234 as 34 12 00 00, then
// 0x08020000.
const Bytes kStart0x1234Frame = {0xFE, 0x55, 0xAA, 0xFD, 0x01, 0x00, 0x08, 0x00, 0x34,
                                 0x12, 0x00, 0x00, 0x00, 0x00, 0x02, 0x08, 0x57, 0xE8};

std::string Programming(uint32_t offset) {
  return "Programming->" + std::to_string(offset) + "Byte";
}

// The procedure alone, its events shown as the window shows them; the port
// is given as /dev/ttyACM0 unless `devicePort` is cleared.
struct Rig {
  // Members are built in the order they are declared, and later ones take earlier ones: log needs
  // clock and sink, events needs log and progress, proc needs events and link. Keep that order
  // when adding a member.
  FixedClock clock;
  RecordingLog sink;
  EventLog log{clock, sink};
  FakeProgress progress;
  RecordingLink link;
  test::WindowRendering events{log, progress};
  std::optional<std::string> devicePort = "/dev/ttyACM0";
  // The lambda reads devicePort at each call, so a test may change or clear it after the Rig is
  // built. It holds the address of this Rig, which therefore must not be copied or moved.
  UpgradeProcedure proc{events, link, [this] { return devicePort; }};

  // Takes the payload as raw bytes, so that a test can also pass one of the wrong length.
  void Status(uint8_t seq, const Bytes& payload) {
    proc.HandleDeviceStatus(seq, payload.data(), static_cast<uint16_t>(payload.size()));
  }
  void Request(uint8_t seq, uint32_t offset, uint32_t size) {
    // Eight bytes, offset first and then size. HandleDataRequest is given no length, so the
    // payload must hold both words.
    const Bytes p = U32s({offset, size});
    proc.HandleDataRequest(seq, p.data());
  }
  // Opens the link and starts an upgrade of `image`; forgets what that wrote.
  void Started(std::shared_ptr<const FirmwareImage> image) {
    // Opens the link directly and not through Connect, so no connect frame or line is recorded.
    // The start line does stay in the sink, which is why the expected logs below begin with
    // 开始启动升级流程.
    link.open = true;
    ASSERT_EQ(proc.Start(std::move(image)), StartResult::kStarted);
    link.frames.clear();
  }
};

// ---- Connect ----

struct ConnectCase {
  const char* name;
  bool portOpen;
  bool devicePortKnown;
  bool openFails;
  ConnectResult result;
  Lines lines;
  bool connectFrameSent;
};
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }


class ConnectCases : public ::testing::TestWithParam<ConnectCase> {};

// Covers the three ways through Connect: the link is open and the command goes out at once, the
// link is closed and is opened first, or it stops early because there is no port or the open
// fails. When it stops early, no frame may be written.
TEST_P(ConnectCases, LogsAndSendsAsExpected) {
  const ConnectCase& c = GetParam();
  Rig r;
  r.link.open = c.portOpen;
  r.link.refuseOpen = c.openFails;
  if (!c.devicePortKnown) r.devicePort.reset();

  EXPECT_EQ(r.proc.Connect(), c.result);
  EXPECT_EQ(r.sink.Texts(), c.lines);
  if (c.connectFrameSent) {
    ASSERT_EQ(r.link.frames.size(), 1u);
    EXPECT_EQ(r.link.frames[0], kConnectFrame);
  } else {
    EXPECT_TRUE(r.link.frames.empty());
  }
  // Texts() is compared without the time stamp, so the stamp at the start of each full row is
  // checked here.
  for (const auto& row : r.sink.rows) EXPECT_TRUE(row.starts_with(test::kFixedStamp)) << row;
}

// An open port gives one line, a closed one gives the line about opening before the line about
// sending. The reason for a failed open comes after the colon.
INSTANTIATE_TEST_SUITE_P(
    Connect, ConnectCases,
    ::testing::Values(
        ConnectCase{"PortOpenSendsAndLogsOnce", true, true, false, ConnectResult::kSent,
                    {"发送连接KYT设备指令"}, true},
        ConnectCase{"NoDevicePortLogsOnlyNotFound", false, false, false,
                    ConnectResult::kNoDevicePort, {"未找到KYT串口设备"}, false},
        ConnectCase{"ClosedPortIsOpenedThenConnectSent", false, true, false, ConnectResult::kSent,
                    {"打开KYT串口设备成功", "发送连接KYT设备指令"}, true},
        ConnectCase{"FailedOpenLogsReasonAndStops", false, true, true,
                    ConnectResult::kOpenFailed, {"打开KYT串口设备失败: Permission denied"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Connect, OpensTheDevicePortOnlyWhenClosed) {
  Rig r;
  r.devicePort = "/dev/ttyACM7";
  EXPECT_EQ(r.proc.Connect(), ConnectResult::kSent);
  // The second call finds the link open: it sends another frame but adds no entry to openedPorts.
  EXPECT_EQ(r.proc.Connect(), ConnectResult::kSent);
  EXPECT_EQ(r.link.openedPorts, Lines{"/dev/ttyACM7"});
  EXPECT_EQ(r.link.frames.size(), 2u);
}

TEST(Connect, RefusedWriteIsReported) {
  Rig r;
  // With the link already open, nothing can fail before the write, so the result is about the
  // write alone.
  r.link.open = true;
  r.link.refuseWrites = true;
  EXPECT_EQ(r.proc.Connect(), ConnectResult::kWriteFailed);
}

// ---- Start upgrade ----

TEST(StartUpgrade, AnnouncesLengthClearsLogAndResetsProgress) {
  Rig r;
  r.link.open = true;
  // The old line and the position of 33 are there to be removed: on a fresh Rig the checks for an
  // empty log and a zero position would prove less.
  r.log.AppendLog("earlier line");
  r.progress.position = 33;
  EXPECT_EQ(r.proc.Start(ImageOf(Bytes(0x1234, 0xA5))), StartResult::kStarted);
  ASSERT_EQ(r.link.frames.size(), 1u);
  EXPECT_EQ(r.link.frames[0], kStart0x1234Frame);
  // The earlier line is gone and the start line is present, so the log must be cleared before the
  // start line is written.
  EXPECT_EQ(r.sink.Texts(), Lines{"开始启动升级流程"});
  EXPECT_EQ(r.sink.clears, 1);
  // 0x1234 is 4660 bytes; divided by 100 and rounded down, that gives 46.
  EXPECT_EQ(r.progress.maximum, 46u);
  EXPECT_EQ(r.progress.position, 0u);
}

struct RefusedStartCase {
  const char* name;
  bool portOpen;
  bool noImage;  // nullptr instead of an empty image
  Bytes image;
  StartResult result;
  // Left empty where the wording is not fixed; the test then only requires that one line was
  // added.
  std::string line;
};
void PrintTo(const RefusedStartCase& c, std::ostream* os) { *os << c.name; }


class RefusedStarts : public ::testing::TestWithParam<RefusedStartCase> {};

// A refused start must leave the screen as it was. The earlier line and the position of 7 have to
// survive, the range may not be set even once, and exactly one line is added to say why.
TEST_P(RefusedStarts, SendNothingAndKeepTheLog) {
  const RefusedStartCase& c = GetParam();
  Rig r;
  r.link.open = c.portOpen;
  r.log.AppendLog("earlier line");
  r.progress.position = 7;
  auto image = c.noImage ? nullptr : ImageOf(c.image);
  EXPECT_EQ(r.proc.Start(image), c.result);
  EXPECT_TRUE(r.link.frames.empty());
  EXPECT_EQ(r.sink.clears, 0);
  ASSERT_EQ(r.sink.Texts().size(), 2u);
  EXPECT_EQ(r.sink.Texts()[0], "earlier line");
  if (!c.line.empty()) {
    EXPECT_EQ(r.sink.Texts()[1], c.line);
  }
  EXPECT_EQ(r.progress.rangeSets, 0);
  EXPECT_EQ(r.progress.position, 7u);
}

// NoImageAndPortClosed has both faults and expects kNoImage, which fixes the order: the image is
// checked before the port. A null pointer and an empty image are treated alike.
INSTANTIATE_TEST_SUITE_P(
    StartUpgrade, RefusedStarts,
    ::testing::Values(
        RefusedStartCase{"EmptyImage", true, false, {}, StartResult::kNoImage, "当前选择无效，没有找到固件文件"},
        RefusedStartCase{"NullImage", true, true, {}, StartResult::kNoImage, "当前选择无效，没有找到固件文件"},
        RefusedStartCase{"NoImageAndPortClosed", false, false, {}, StartResult::kNoImage,
                         "当前选择无效，没有找到固件文件"},
        // The closed-port line is ours; any text will do as long as there is one.
        RefusedStartCase{"PortClosed", false, false, Bytes(64, 1), StartResult::kPortClosed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct RangeCase {
  const char* name;
  uint32_t length;
  uint32_t maximum;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }


class ProgressRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ProgressRanges, IsLengthOverHundredAtLeastOne) {
  Rig r;
  r.link.open = true;
  ASSERT_EQ(r.proc.Start(ImageOf(Bytes(GetParam().length, 0))),
            StartResult::kStarted);
  EXPECT_EQ(r.progress.maximum, GetParam().maximum);
}

// One step of the bar stands for 100 bytes, rounded down: 99 bytes would give 0 and are raised to
// 1, so the bar never has an empty range. 200 bytes give 2.
INSTANTIATE_TEST_SUITE_P(StartUpgrade, ProgressRanges,
                         ::testing::Values(RangeCase{"OneByte", 1, 1}, RangeCase{"Below100", 99, 1},
                                           RangeCase{"Exactly200", 200, 2},
                                           RangeCase{"Length0x1234", 0x1234, 46},
                                           // Past 16 bits: not cut to 39,321.
                                           RangeCase{"TenMiB", IMAGE_CAPACITY, 104857}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Device status ----

struct StatusFrame {
  uint8_t sequence;
  Bytes payload;
};

// A well-formed status carries just its code, as one 4-byte little-endian word.
StatusFrame St(uint8_t seq, uint32_t code) { return {seq, U32s({code})}; }

struct StatusCase {
  const char* name;
  std::vector<StatusFrame> frames;
  Lines lines;  // after "开始启动升级流程"
  // Also the number of all frames expected, since the test compares it with everything written
  // after the start.
  std::size_t eraseAcks;
  bool done;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }


class StatusCases : public ::testing::TestWithParam<StatusCase> {};

// Feeds the frames in order to a started upgrade of 1000 bytes, then checks log, acknowledges and
// completion together. Each written frame must equal the erase acknowledge, so an unexpected frame
// of another kind fails too.
TEST_P(StatusCases, LogAcknowledgeAndCompletion) {
  const StatusCase& c = GetParam();
  Rig r;
  r.Started(ImageOf(Bytes(1000, 0)));
  for (const auto& f : c.frames) r.Status(f.sequence, f.payload);
  Lines expected = {"开始启动升级流程"};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(r.sink.Texts(), expected);
  EXPECT_EQ(r.link.frames.size(), c.eraseAcks);
  for (const auto& f : r.link.frames) EXPECT_EQ(f, kEraseAckFrame);
  EXPECT_EQ(r.proc.upgradeDone(), c.done);
  if (c.done) {
    EXPECT_EQ(r.progress.position, r.progress.maximum);
  }
}

// The repeat check comes first and looks at one remembered number, which begins as 0xFF; that is
// why a first frame numbered 0xFF is dropped. The number is stored even when the frame turns out
// useless: after a 5-byte payload with number 3, a good erase-done with 3 is a repeat, and the one
// with 4 is the first to act. Erase-done is logged once per upgrade but acknowledged for each new
// number.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusCases,
    ::testing::Values(
        StatusCase{"ErasingThriceSameSequenceLogsOnce",
                   {St(1, STATUS_ERASING), St(1, STATUS_ERASING), St(1, STATUS_ERASING)},
                   {"KYT设备正在擦除FLASH"}, 0, false},
        StatusCase{"ErasingWithNewSequencesLogsEach",
                   {St(1, STATUS_ERASING), St(2, STATUS_ERASING)},
                   {"KYT设备正在擦除FLASH", "KYT设备正在擦除FLASH"}, 0, false},
        StatusCase{"OnlyTheFrameBeforeCountsForRepeats",
                   {St(1, STATUS_ERASING), St(2, STATUS_ERASING), St(1, STATUS_ERASING)},
                   {"KYT设备正在擦除FLASH", "KYT设备正在擦除FLASH", "KYT设备正在擦除FLASH"}, 0, false},
        StatusCase{"EraseDoneTwiceLoggedOnceAckedTwice",
                   {St(4, STATUS_ERASE_DONE), St(5, STATUS_ERASE_DONE)}, {"擦除FLASH......OK"}, 2, false},
        StatusCase{"EraseDoneRepeatIsNotAcked",
                   {St(4, STATUS_ERASE_DONE), St(4, STATUS_ERASE_DONE)}, {"擦除FLASH......OK"}, 1, false},
        StatusCase{"UpgradeDoneFillsTheBar", {St(9, STATUS_UPGRADE_DONE)}, {"升级成功"}, 0,
                   true},
        StatusCase{"UpgradeDoneWithSequenceOfFrameBeforeIsIgnored",
                   {St(7, STATUS_ERASING), St(7, STATUS_UPGRADE_DONE)}, {"KYT设备正在擦除FLASH"}, 0, false},
        StatusCase{"FirstFrameWithSequenceFFIsIgnored", {St(0xFF, STATUS_UPGRADE_DONE)}, {}, 0,
                   false},
        StatusCase{"WrongLengthIsIgnoredButItsSequenceKept",
                   {{3, Bytes{2, 0, 0, 0, 0}}, St(3, STATUS_ERASE_DONE), St(4, STATUS_ERASE_DONE)},
                   {"擦除FLASH......OK"}, 1, false},
        StatusCase{"UnknownCodeIsIgnoredButItsSequenceKept",
                   {St(3, 9), St(3, STATUS_ERASING), St(4, STATUS_ERASING)}, {"KYT设备正在擦除FLASH"}, 0,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Status, EraseOkIsLoggedAgainAfterANewStart) {
  Rig r;
  auto image = ImageOf(Bytes(1000, 0));
  r.Started(image);
  r.Status(4, U32s({STATUS_ERASE_DONE}));
  r.Status(5, U32s({STATUS_ERASE_DONE}));
  EXPECT_TRUE(r.proc.eraseOkLogged());
  ASSERT_EQ(r.proc.Start(image), StartResult::kStarted);
  EXPECT_FALSE(r.proc.eraseOkLogged());
  // Uses 6 because the remembered number 5 outlives the new start; another 5 would be dropped as a
  // repeat.
  r.Status(6, U32s({STATUS_ERASE_DONE}));
  // One OK line is left, not two: the second Start cleared the log and with it the line from the
  // first upgrade.
  EXPECT_EQ(r.sink.Texts(), (Lines{"开始启动升级流程", "擦除FLASH......OK"}));
  // Two acknowledges, the start frame, one more acknowledge.
  ASSERT_EQ(r.link.frames.size(), 4u);
  EXPECT_EQ(r.link.frames[3], kEraseAckFrame);
}

// Start resets the log and the erase-done flag, but not the two remembered sequence numbers.
// Status 4 and request 9 are sent again after the second Start and must both be dropped, so the
// start line stands alone in the log.
TEST(Status, SequencesSurviveStartUpgrade) {
  Rig r;
  auto image = ImageOf(Bytes(1000, 0));
  r.Started(image);
  r.Status(4, U32s({STATUS_ERASING}));
  r.Request(9, 0, 16);
  ASSERT_EQ(r.proc.Start(image), StartResult::kStarted);
  r.Status(4, U32s({STATUS_ERASING}));
  r.Request(9, 0, 16);
  EXPECT_EQ(r.sink.Texts(), Lines{"开始启动升级流程"});
  EXPECT_EQ(r.proc.lastStatusSequence(), 4);
  EXPECT_EQ(r.proc.lastRequestSequence(), 9);
}

// ---- Data requests ----

TEST(DataRequest, IsAnsweredWithTheImageBytesAtItsOffset) {
  Rig r;
  const Bytes bytes = test::PatternBytes(1000, 7);
  r.Started(ImageOf(bytes));
  r.Request(1, 0, 16);
  ASSERT_EQ(r.link.frames.size(), 1u);
  const Bytes& f = r.link.frames[0];
  // 8 bytes of header, 4 of offset, 16 of data and 2 of checksum. The length field checked next
  // says 20, as it counts offset and data but neither header nor checksum.
  ASSERT_EQ(f.size(), 30u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), (Bytes{0xFE, 0x55, 0xAA, 0xFD, CMD_DATA, 0, 20, 0}));
  EXPECT_EQ(Bytes(f.begin() + 8, f.begin() + 12), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 28), Bytes(bytes.begin(), bytes.begin() + 16));
  // The checksum covers everything before itself, header included, and is sent with its low byte
  // first.
  const uint16_t crc = FrameChecksum(f.data(), 28);
  EXPECT_EQ(f[28] | f[29] << 8, crc);
  EXPECT_EQ(r.sink.Texts(), (Lines{"开始启动升级流程", Programming(0)}));
  EXPECT_EQ(r.progress.position, 0u);

  r.Request(2, 512, 100);
  ASSERT_EQ(r.link.frames.size(), 2u);
  const Bytes& g = r.link.frames[1];
  // The same sum with 100 data bytes: 8 + 4 + 100 + 2.
  ASSERT_EQ(g.size(), 114u);
  EXPECT_EQ(GetU32(g.data() + 8), 512u);
  EXPECT_EQ(Bytes(g.begin() + 12, g.begin() + 112), Bytes(bytes.begin() + 512, bytes.begin() + 612));
  // Progress follows the offset asked for, not the bytes sent: 512 / 100 is 5.
  EXPECT_EQ(r.progress.position, 5u);
  EXPECT_EQ(r.proc.lastOffset(), 512u);
}

struct RequestCase {
  const char* name;
  uint32_t imageLength;
  std::vector<std::pair<uint8_t, uint32_t>> requests;  // (sequence, offset), size 16
  std::size_t frames;
  Lines lines;  // after "开始启动升级流程"
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }


class RequestRepeats : public ::testing::TestWithParam<RequestCase> {};

// Repeats are told by sequence number, not by offset.
TEST_P(RequestRepeats, AreRecognisedBySequence) {
  const RequestCase& c = GetParam();
  Rig r;
  r.Started(ImageOf(Bytes(c.imageLength, 0x11)));
  for (auto [seq, offset] : c.requests) r.Request(seq, offset, 16);
  EXPECT_EQ(r.link.frames.size(), c.frames);
  Lines expected = {"开始启动升级流程"};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(r.sink.Texts(), expected);
}

// The same offset under a new number is answered again, as a device that missed the data needs.
// Only the number just before counts, so 1, 2, 1 gives three answers. As with status frames, a
// first request numbered 0xFF is dropped.
INSTANTIATE_TEST_SUITE_P(
    DataRequest, RequestRepeats,
    ::testing::Values(
        RequestCase{"SameSequenceIsIgnored", 64, {{1, 0}, {1, 0}}, 1, {Programming(0)}},
        RequestCase{"NewSequenceIsAnsweredAgain", 64, {{1, 0}, {1, 0}, {2, 0}}, 2,
                    {Programming(0), Programming(0)}},
        RequestCase{"FirstRequestWithSequenceFFIsIgnored", 64, {{0xFF, 0}}, 0, {}},
        RequestCase{"OnlyTheRequestBeforeCountsForRepeats", 64, {{1, 0}, {2, 16}, {1, 0}}, 3,
                    {Programming(0), Programming(16), Programming(0)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataRequest, StatusAndRequestSequencesAreTrackedApart) {
  Rig r;
  r.Started(ImageOf(Bytes(64, 0)));
  r.Status(4, U32s({STATUS_ERASING}));
  // Number 4 was just used by a status frame. With one shared memory for both kinds, this request
  // would be taken for a repeat and the transfer would stall.
  r.Request(4, 0, 16);
  EXPECT_EQ(r.link.frames.size(), 1u);
}

TEST(DataRequest, AtTheImageEndGetsNoFrameButLogAndProgressFollow) {
  Rig r;
  r.Started(ImageOf(Bytes(1000, 0)));
  // The offset equals the image length, so there is no byte to send. The request still counts for
  // the log and moves the bar to 1000 / 100 = 10, its end.
  r.Request(1, 1000, 16);
  EXPECT_TRUE(r.link.frames.empty());
  EXPECT_EQ(r.sink.Texts(), (Lines{"开始启动升级流程", Programming(1000)}));
  EXPECT_EQ(r.progress.position, 10u);
}

TEST(DataRequest, PastTheImageEndIsPaddedWithFF) {
  Rig r;
  const Bytes bytes = test::PatternBytes(1000, 3);
  r.Started(ImageOf(bytes));
  // Asks for bytes 992 to 1007 of a 1000-byte image: 8 come from the image and 8 are filled with
  // 0xFF. The frame keeps the full size that was asked for.
  r.Request(1, 992, 16);
  ASSERT_EQ(r.link.frames.size(), 1u);
  const Bytes& f = r.link.frames[0];
  ASSERT_EQ(f.size(), 30u);
  EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 20), Bytes(bytes.begin() + 992, bytes.end()));
  EXPECT_EQ(Bytes(f.begin() + 20, f.begin() + 28), Bytes(8, 0xFF));
}

TEST(DataRequest, SizeLimitIsTheTransmitBuffer) {
  Rig r;
  r.Started(ImageOf(Bytes(100, 0x22)));
  r.Request(1, 0, static_cast<uint32_t>(TX_MAX_CHUNK));
  ASSERT_EQ(r.link.frames.size(), 1u);
  EXPECT_EQ(r.link.frames[0].size(), TX_FRAME_CAPACITY);
  // Index 111 is the last of the 100 image bytes, after 8 of header and 4 of offset; the next one
  // is already filling.
  EXPECT_EQ(r.link.frames[0][8 + 4 + 99], 0x22);
  EXPECT_EQ(r.link.frames[0][8 + 4 + 100], 0xFF);

  r.Request(2, 0, static_cast<uint32_t>(TX_MAX_CHUNK) + 1);
  // The largest size guards against overflow: adding the 14 bytes around the data in 32 bits would
  // wrap to 13 and slip under the limit. Oversized requests get no frame but are still logged.
  r.Request(3, 0, 0xFFFFFFFF);
  EXPECT_EQ(r.link.frames.size(), 1u);
  EXPECT_EQ(r.sink.Texts(), (Lines{"开始启动升级流程", Programming(0), Programming(0), Programming(0)}));
}

TEST(DataRequest, OffsetPrintsUnsignedAndPositionIsClamped) {
  Rig r;
  r.Started(ImageOf(Bytes(1000, 0)));
  // Larger than a signed 32-bit number can hold, so signed printing would show -1294967296. The
  // position would be 30,000,000 and is held at the maximum of 10.
  r.Request(1, 3'000'000'000u, 16);
  EXPECT_TRUE(r.link.frames.empty());
  EXPECT_EQ(r.sink.Texts().back(), "Programming->3000000000Byte");
  EXPECT_EQ(r.progress.position, r.progress.maximum);
}

// No image is held before the first Start, so there is nothing to answer from. The request is
// logged all the same.
TEST(DataRequest, BeforeAnyStartGetsNoFrame) {
  Rig r;
  r.link.open = true;
  r.Request(1, 0, 16);
  EXPECT_TRUE(r.link.frames.empty());
  EXPECT_EQ(r.sink.Texts(), Lines{Programming(0)});
}

TEST(DataRequest, ServesTheImageHeldAtStart) {
  Rig r;
  auto first = ImageOf(Bytes(64, 0xAB));
  r.Started(first);
  // From here on the test holds no pointer to the image, so the procedure must have kept its own
  // share of it.
  first.reset();  // the caller loads something else
  // A refused start (nothing to flash) must not change the transfer either.
  EXPECT_EQ(r.proc.Start(ImageOf({})), StartResult::kNoImage);
  r.Request(1, 0, 4);
  ASSERT_EQ(r.link.frames.size(), 1u);
  EXPECT_EQ(Bytes(r.link.frames[0].begin() + 12, r.link.frames[0].begin() + 16), Bytes(4, 0xAB));
}

// ---- Connect reply ----

struct VersionCase {
  const char* name;
  Bytes payload;
  Lines lines;
  bool valid;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }


class VersionReplies : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionReplies, LogTheVersions) {
  const VersionCase& c = GetParam();
  Rig r;
  r.proc.ReportDeviceVersions(c.payload.data(), static_cast<uint16_t>(c.payload.size()));
  EXPECT_EQ(r.sink.Texts(), c.lines);
  EXPECT_EQ(r.proc.versionsReceived(), c.valid);
}

// A version word holds a letter in its top byte and three numbers below it: 0x41020A10 is 0x41 for
// A, then 2, 10 and 16. A byte that cannot be printed shows as a question mark, and the version
// still counts as received. Payloads of 8 and 4 bytes are accepted; with 6 or none, the success
// line is logged first and the complaint follows.
INSTANTIATE_TEST_SUITE_P(
    ConnectReply, VersionReplies,
    ::testing::Values(
        VersionCase{"EightBytesBootAndApp", U32s({0x56010203, 0x41020A10}),
                    {"KYT设备连接成功!!!", "Boot版本：V1.2.3", "APP版本：A2.10.16"}, true},
        VersionCase{"FourBytesBootOnly", U32s({0x42000001}), {"KYT设备连接成功!!!", "Boot版本：B0.0.1"},
                    true},
        VersionCase{"SixBytesWrongParameter", {1, 2, 3, 4, 5, 6}, {"KYT设备连接成功!!!", "错误的参数"},
                    false},
        VersionCase{"EmptyWrongParameter", {}, {"KYT设备连接成功!!!", "错误的参数"}, false},
        VersionCase{"UnprintableCharacterShowsQuestionMark", U32s({0x01FF0203}),
                    {"KYT设备连接成功!!!", "Boot版本：?255.2.3"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The words are kept as received, next to their logged text; appVersion is optional because a
// 4-byte reply carries none.
TEST(ConnectReply, KeepsTheVersionWords) {
  Rig r;
  const Bytes p = U32s({0x56010203, 0x41020A10});
  r.proc.ReportDeviceVersions(p.data(), 8);
  EXPECT_EQ(r.proc.bootVersion(), 0x56010203u);
  EXPECT_EQ(r.proc.appVersion(), std::optional<uint32_t>(0x41020A10u));
}

}  // namespace
}  // namespace kyt
