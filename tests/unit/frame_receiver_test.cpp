/*
 * Feeds byte streams to a FrameReceiver and compares the handler calls that come out with the
 * expected ones. RecordingHandler turns each callback into a line of text, so calls, their order
 * and their payloads can be checked by comparing string vectors. Feed joins a fresh handler and
 * receiver for a single delivery. Tests that need several deliveries, the state in between or the
 * drop count build the pair themselves, the handler first because the receiver reports into it.
 */
#include "protocol/frame_receiver.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kyt {
namespace {

using Bytes = std::vector<uint8_t>;
using test::FrameOf;

// Records every handler call as one line of text.
class RecordingHandler : public FrameHandler {
 public:
  void HandleDeviceStatus(uint8_t seq, const uint8_t* p, uint16_t len) override {
    calls.push_back("status seq=" + std::to_string(seq) + " " + Hex(p, len));
  }
  // The callback gets no length, so the eight bytes printed here rest on the receiver passing on a
  // request only when its payload is long enough. The "request of 4 dropped" case below covers
  // that.
  void HandleDataRequest(uint8_t seq, const uint8_t* p) override {
    calls.push_back("request seq=" + std::to_string(seq) + " " + Hex(p, 8));
  }
  void ReportDeviceVersions(const uint8_t* p, uint16_t len) override {
    calls.push_back("versions " + Hex(p, len));
  }
  static std::string Hex(const uint8_t* p, uint16_t len) {
    std::string s = "[";
    for (uint16_t i = 0; i < len; ++i) {
      // Four characters hold the longest piece, a space, two hex digits and the terminating NUL,
      // as in " FF".
      char b[4];
      std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
      s += b;
    }
    return s + "]";
  }
  std::vector<std::string> calls;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Sync bytes FE 55 AA FD, command 0, sequence 7, length 04 00 (low byte first, so 4), four payload
// bytes, then the checksum 0x7B17, also low byte first.
const Bytes kStatus7 = {0xFE, 0x55, 0xAA, 0xFD, 0x00, 0x07, 0x04, 0x00,
                        0x02, 0x00, 0x00, 0x00, 0x17, 0x7B};

// Delivers all bytes in one call to a new receiver. The state check means the input must end on a
// frame boundary or in noise that starts no frame; a test that stops inside a frame cannot use
// this helper.
std::vector<std::string> Feed(const Bytes& bytes) {
  RecordingHandler h;
  FrameReceiver rx(h);
  rx.Receive(bytes);
  EXPECT_EQ(rx.state(), RX_SYNC0);
  return h.calls;
}

TEST(FrameReceiver, WorkedStatusFrameCallsTheStatusHandlerOnce) {
  EXPECT_EQ(Feed(kStatus7), std::vector<std::string>{"status seq=7 [02 00 00 00]"});
}

TEST(FrameReceiver, DispatchesByCommand) {
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<std::string> calls;
  };
  // The length rule depends on the command: a data request of 4 bytes is dropped, while versions
  // and status are handed on at whatever length arrived, even 0 for a status. The accepted length
  // of 64 here pairs with the refused 65 in the next test.
  const Case cases[] = {
      {"request of 8", FrameOf(CMD_DATA, 9, {1, 0, 0, 0, 16, 0, 0, 0}),
       {"request seq=9 [01 00 00 00 10 00 00 00]"}},
      {"request of 4 dropped", FrameOf(CMD_DATA, 9, {1, 0, 0, 0}), {}},
      {"versions of 8", FrameOf(CMD_CONNECT, 1, {3, 2, 1, 0x56, 7, 0, 2, 0x56}),
       {"versions [03 02 01 56 07 00 02 56]"}},
      {"versions of 6 still reported", FrameOf(CMD_CONNECT, 1, {1, 2, 3, 4, 5, 6}),
       {"versions [01 02 03 04 05 06]"}},
      {"status of 2 still reported", FrameOf(CMD_STATUS, 4, {1, 0}), {"status seq=4 [01 00]"}},
      {"unknown command 0x05", FrameOf(0x05, 1, {0, 0, 0, 0}), {}},
      {"start command from the device", FrameOf(CMD_START, 1, Bytes(8)), {}},
      {"length 0", FrameOf(CMD_STATUS, 2, {}), {"status seq=2 []"}},
      {"length 64", FrameOf(CMD_CONNECT, 2, Bytes(64, 0x11)),
       {"versions " + RecordingHandler::Hex(Bytes(64, 0x11).data(), 64)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Feed(c.frame), c.calls);
  }
}

TEST(FrameReceiver, LengthAbove64IsRefusedAndTheNextFrameStillArrives) {
  Bytes longFrame = FrameOf(CMD_CONNECT, 2, Bytes(65, 0x11));
  RecordingHandler h;
  FrameReceiver rx(h);
  // The eight header bytes go in alone, so the state shows that the refusal comes from the length
  // field, before a payload byte is seen. The 65 payload bytes and the checksum that follow are
  // then just noise to skip.
  rx.Receive(Bytes(longFrame.begin(), longFrame.begin() + 8));
  EXPECT_EQ(rx.state(), RX_SYNC0) << "a length of 65 ends the frame at its header";
  rx.Receive(Bytes(longFrame.begin() + 8, longFrame.end()));
  rx.Receive(kStatus7);
  EXPECT_EQ(h.calls, std::vector<std::string>{"status seq=7 [02 00 00 00]"});
}

TEST(FrameReceiver, SameResultOneByteAtATimeAndSplitAnywhere) {
  const Bytes stream = Concat({FrameOf(CMD_CONNECT, 0, {3, 2, 1, 0x56}), kStatus7,
                               FrameOf(CMD_DATA, 8, {0, 1, 0, 0, 0, 1, 0, 0}), FrameOf(CMD_STATUS, 3, {})});
  const std::vector<std::string> whole = Feed(stream);
  // Guards the comparisons below: if the reference run gave no calls, every split could match it
  // without proving anything.
  ASSERT_EQ(whole.size(), 4u);
  {
    RecordingHandler h;
    FrameReceiver rx(h);
    for (uint8_t b : stream) rx.ReceiveByte(b);
    EXPECT_EQ(h.calls, whole);
  }
  // Cuts at 0 and at stream.size() are included, so an empty delivery before or after the data
  // must change nothing.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    RecordingHandler h;
    FrameReceiver rx(h);
    rx.Receive(std::span<const uint8_t>(stream).first(cut));
    rx.Receive(std::span<const uint8_t>(stream).subspan(cut));
    ASSERT_EQ(h.calls, whole) << "split at " << cut;
  }
}

TEST(FrameReceiver, NoiseBeforeAFrameDoesNotHinderIt) {
  // The noises break the sync sequence at different depths. The last one completes it and then
  // gives the length bytes 41 00, which is 65, so it ends at the header and leaves the receiver
  // ready for the real frame.
  const Bytes noises[] = {{0x00}, {0x55, 0xAA, 0xFD}, {0xFE, 0x00}, {0xFE, 0x55, 0x00},
                          {0xFE, 0x55, 0xAA, 0x00}, {0x12, 0xFE, 0x55, 0xAA, 0xFD, 0x00, 0x01, 0x41, 0x00}};
  for (const Bytes& noise : noises) {
    SCOPED_TRACE(RecordingHandler::Hex(noise.data(), static_cast<uint16_t>(noise.size())));
    EXPECT_EQ(Feed(Concat({noise, kStatus7})), std::vector<std::string>{"status seq=7 [02 00 00 00]"});
  }
}

// A 0xFE that breaks a sync sequence may itself start the real frame.
TEST(FrameReceiver, StrayFeBeforeAFrameDoesNotLoseIt) {
  // With FE 55 in front, the receiver expects AA but meets the FE of the real frame. It has to
  // take that byte as a new first sync byte; merely going back to the start would lose the frame.
  const Bytes prefixes[] = {{0xFE}, {0xFE, 0x55}, {0xFE, 0x55, 0xAA}, {0xFE, 0xFE, 0xFE}};
  for (const Bytes& prefix : prefixes) {
    SCOPED_TRACE(RecordingHandler::Hex(prefix.data(), static_cast<uint16_t>(prefix.size())));
    EXPECT_EQ(Feed(Concat({prefix, kStatus7})), std::vector<std::string>{"status seq=7 [02 00 00 00]"});
  }
}

TEST(FrameReceiver, TwoFramesInOneDeliveryAreBothDispatchedInOrder) {
  const Bytes two = Concat({FrameOf(CMD_STATUS, 1, {1, 0, 0, 0}), FrameOf(CMD_STATUS, 2, {2, 0, 0, 0})});
  EXPECT_EQ(Feed(two), (std::vector<std::string>{"status seq=1 [01 00 00 00]", "status seq=2 [02 00 00 00]"}));
}

TEST(FrameReceiver, EverySingleBitFlipIsDroppedAndTheNextFrameArrives) {
  // The first sync byte is not part of the checksum, so flips there must be caught by the sync
  // match. Length flips take different ways: 8 becomes 40 with bit 5 and the receiver waits for 32
  // more bytes, which the 80 zeros supply, but 72 with bit 6, which is refused at the header.
  const Bytes good = FrameOf(CMD_DATA, 0x21, {0x10, 0, 0, 0, 0x40, 0, 0, 0});
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes bad = good;
      bad[i] ^= static_cast<uint8_t>(1 << bit);
      RecordingHandler h;
      FrameReceiver rx(h);
      rx.Receive(bad);
      EXPECT_TRUE(h.calls.empty()) << "byte " << i << " bit " << bit;
      // Whatever state the damaged frame left behind (a length flipped up
      // means the receiver still waits for payload), a quiet line followed by
      // a good frame gets through once the leftovers are consumed.
      rx.Receive(Bytes(80, 0x00));
      rx.Receive(kStatus7);
      ASSERT_EQ(h.calls, std::vector<std::string>{"status seq=7 [02 00 00 00]"})
          << "byte " << i << " bit " << bit;
    }
  }
}

TEST(FrameReceiver, HostFramesFedBackVerify) {
  TxFrame tx;
  RecordingHandler h;
  FrameReceiver rx(h);
  rx.Receive(tx.BuildConnect());
  EXPECT_EQ(h.calls, std::vector<std::string>{"versions [00]"});
  rx.Receive(tx.BuildEraseAck());  // command 0x02: verified, then dropped
  EXPECT_EQ(h.calls.size(), 1u);
  // A verified frame whose command has no handler is not counted as dropped.
  EXPECT_EQ(rx.droppedFrames(), 0u);
}

}  // namespace
}  // namespace kyt
