/*
 * Drives the simulated device against the host's own frame builder and receiver in memory, with a
 * clock that moves when a test moves it, so timeouts and long erases cost no real time. Most tests
 * build a `Wire`, send host frames through it, and check the frames that come back together with
 * the device's state and counters. `Wire::Send` and `Wire::Tick` run the device and parse its
 * output before they return, so results can be read right after the call. `Wire::Serve` plays the
 * host for whole transfers. The tests run from connecting and erasing through transfer, parsing
 * and injected faults to devices that stall or end early.
 */
#include "devsim/device_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/frame_receiver.h"

namespace kyt {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Copies a built frame into its own buffer, so that a test can keep it, damage it or send it again
// after the same `TxFrame` has built something else.
Bytes ToBytes(std::span<const uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

// Fills the image from a linear congruential generator, taking bits 16 to 23 of each state. The
// same length and seed give the same bytes, so a test may call it again for the expected content
// instead of keeping the first copy.
Bytes MakeImage(std::size_t n, uint32_t seed = 7) {
  Bytes image(n);
  for (auto& b : image) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  return image;
}

// What the host's receiver delivered, in arrival order.
struct DeviceFrame {
  uint8_t command;
  uint8_t sequence;
  Bytes payload;
  // Reads a 32-bit word of the payload without a bounds check: `at + 4` must not exceed the
  // payload's size. In a status, word 0 is the code; in a data request, word 0 is the offset and
  // word 4 the size.
  uint32_t Word(std::size_t at) const { return GetU32(payload.data() + at); }
};

class Recorder : public FrameHandler {
 public:
  std::vector<DeviceFrame> frames;

  void HandleDeviceStatus(uint8_t sequence, const uint8_t* payload, uint16_t length) override {
    frames.push_back({CMD_STATUS, sequence, Bytes(payload, payload + length)});
  }
  void HandleDataRequest(uint8_t sequence, const uint8_t* payload) override {
    // The callback passes no length, so the payload is taken as the two words of a request, offset
    // and size.
    frames.push_back({CMD_DATA, sequence, Bytes(payload, payload + 8)});
  }
  void ReportDeviceVersions(const uint8_t* payload, uint16_t length) override {
    // The callback hands over no sequence, so 0 is recorded whatever the frame carried. Tests that
    // compare sequences must leave connect replies out or look at the raw bytes in `wire`.
    frames.push_back({CMD_CONNECT, 0, Bytes(payload, payload + length)});
  }
};

// A device wired to a host receiver in memory, with a clock the test moves.
class Wire {
 public:
  explicit Wire(const DeviceOptions& options = {}) : dev(options), rx(rec) {}

  // Gives the bytes to the device at the current time and delivers what it answers. The clock does
  // not move, so a reply that is due later appears only after a `Tick` or `Wait`.
  void Send(std::span<const uint8_t> hostBytes) {
    Bytes out;
    dev.OnHostBytes(hostBytes, now, out);
    Deliver(out);
  }
  void Tick(SteadyTime to) {
    now = to;
    Bytes out;
    dev.OnTick(now, out);
    Deliver(out);
  }
  // Moves the clock to the device's next deadline; false when it has none.
  bool Wait() {
    const SteadyTime deadline = dev.NextDeadline();
    if (deadline == SteadyTime::max()) return false;
    // The deadline may already lie behind `now`, because `Serve` and some tests advance `now`
    // without ticking the device. Taking the later of the two keeps the clock from running
    // backwards.
    Tick(std::max(deadline, now));
    return true;
  }

  void SendData(uint32_t offset, const Bytes& bytes) {
    Send(tx.BuildData(offset, static_cast<uint32_t>(bytes.size()),
                      [&](uint8_t* p) { std::memcpy(p, bytes.data(), bytes.size()); }));
  }
  // Runs the handshake up to the first request (or completion).
  void StartAndAck(uint32_t length) {
    // The acknowledgement follows at once, so this suits options whose erase finishes inside the
    // first `Send`, as it does by default. With a longer erase the acknowledgement would arrive
    // before erase-done was reported.
    Send(tx.BuildStart(length));
    Send(tx.BuildEraseAck());
  }

  // A host that behaves like the upgrade procedure: ignores a status or a
  // request whose sequence repeats the previous one of its kind, acks every
  // new erase-done, answers every new request from `image` (0xFF past its
  // end) `answerDelay` after it arrived. Returns true when it saw
  // STATUS_UPGRADE_DONE; stops when the device has nothing more to do.
  bool Serve(const Bytes& image, Duration answerDelay = 50us, int maxSteps = 1000000) {
    for (int step = 0; step < maxSteps; ++step) {
      // One step handles one recorded frame or, when none is left, moves the clock to the next
      // deadline. `handled_` survives between calls and starts at 0, so the first call also goes
      // through frames that arrived before it: after `StartAndAck` it acknowledges the erase a
      // second time, which the device ignores.
      if (handled_ == rec.frames.size()) {
        if (!Wait()) return false;
        continue;
      }
      // Must be a copy: the `Send` calls below append to `rec.frames`, which may reallocate and
      // leave a reference dangling.
      const DeviceFrame f = rec.frames[handled_++];
      if (f.command == CMD_STATUS && f.payload.size() == 4) {
        if (f.sequence == lastStatus_) continue;
        lastStatus_ = f.sequence;
        if (f.Word(0) == STATUS_ERASE_DONE) Send(tx.BuildEraseAck());
        if (f.Word(0) == STATUS_UPGRADE_DONE) return true;
      } else if (f.command == CMD_DATA) {
        if (f.sequence == lastRequest_) continue;
        lastRequest_ = f.sequence;
        // Counts new requests, also one past the image's end that gets no data below. Repeats with
        // the same sequence were skipped above.
        ++answered;
        const uint32_t offset = f.Word(0);
        const uint32_t size = f.Word(4);
        if (offset >= image.size()) continue;
        // Moves the clock without a tick, so the device sees the delay when the answer reaches it.
        // A deadline passed meanwhile is served by a later `Wait`.
        now += answerDelay;
        Send(tx.BuildData(offset, size, [&](uint8_t* p) {
          for (uint32_t i = 0; i < size; ++i) {
            // Added in 64 bits, since a request near the top of the 32-bit range would otherwise
            // wrap round to the image's first bytes. For a 1000-byte image, a request for 272
            // bytes at 768 gets 232 image bytes and then 40 of 0xFF.
            const uint64_t at = uint64_t{offset} + i;
            p[i] = at < image.size() ? image[at] : 0xFF;
          }
        }));
      }
    }
    return false;
  }

  std::vector<DeviceFrame> Frames(uint8_t command) const {
    std::vector<DeviceFrame> r;
    for (const auto& f : rec.frames)
      if (f.command == command) r.push_back(f);
    return r;
  }
  std::vector<uint32_t> StatusCodes() const {
    std::vector<uint32_t> r;
    for (const auto& f : Frames(CMD_STATUS)) r.push_back(f.Word(0));
    return r;
  }

  DeviceSim dev;
  // Declared before `rx`, whose constructor is given it: members are built in the order of their
  // declaration, not that of the initialiser list.
  Recorder rec;
  FrameReceiver rx;
  TxFrame tx;
  Bytes wire;  // every byte the device sent
  SteadyTime now = SteadyTime{} + 1ms;
  uint64_t answered = 0;

 private:
  // Keeps the raw bytes before parsing them, so `wire` also shows noise and damaged frames that
  // the receiver does not pass on to `rec`.
  void Deliver(const Bytes& out) {
    wire.insert(wire.end(), out.begin(), out.end());
    rx.Receive(out);
  }
  std::size_t handled_ = 0;
  // The device numbers its frames from 0, so with 0xFF here and below the first status and request
  // of a plain run are not taken for repeats.
  uint8_t lastStatus_ = 0xFF;
  uint8_t lastRequest_ = 0xFF;
};

// --- connect ---------------------------------------------------------------

struct VersionCase {
  const char* name;
  int versionBytes;
  Bytes payload;
};

TEST(DeviceSimConnect, RepliesWithItsVersionWords) {
  const VersionCase cases[] = {
      {"boot and app", 8, {0x00, 0x00, 0x01, 0x56, 0x03, 0x02, 0x01, 0x56}},
      {"boot only", 4, {0x00, 0x00, 0x01, 0x56}},
      {"odd length", 6, {0x00, 0x00, 0x01, 0x56, 0x03, 0x02}},
      {"empty", 0, {}},
      {"longer than two words", 10, {0x00, 0x00, 0x01, 0x56, 0x03, 0x02, 0x01, 0x56, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions o;
    // The option sets the reply's length, not its content: fewer than 8 bytes cut the two words
    // short, even in the middle of one, and more than 8 are filled up with zeros.
    o.versionBytes = c.versionBytes;
    Wire w(o);
    w.Send(w.tx.BuildConnect());
    ASSERT_EQ(w.rec.frames.size(), 1u);
    EXPECT_EQ(w.rec.frames[0].command, CMD_CONNECT);
    EXPECT_EQ(w.rec.frames[0].payload, c.payload);
    EXPECT_EQ(w.dev.stats().connects, 1u);
  }
}

TEST(DeviceSimConnect, FirstReplyIsSequenceZeroOnTheWire) {
  Wire w;
  w.Send(w.tx.BuildConnect());
  // FE 55 AA FD, CMD_CONNECT, sequence 0, length 8, then the two words.
  const Bytes head = {0xFE, 0x55, 0xAA, 0xFD, 0xFF, 0x00, 0x08, 0x00};
  // 4 sync bytes, 4 of command, sequence and length, 8 of payload and 2 of checksum make 18. By
  // the same sum a status with its 4-byte code takes 14, a size that the fault tests below rely
  // on.
  ASSERT_EQ(w.wire.size(), 18u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), w.wire.begin()));
}

TEST(DeviceSimConnect, IsAnsweredInAnyStateAndDoesNotDisturbTheTransfer) {
  Wire w;
  w.StartAndAck(1000);
  ASSERT_EQ(w.dev.state(), DEV_TRANSFER);
  w.Send(w.tx.BuildConnect());
  EXPECT_EQ(w.Frames(CMD_CONNECT).size(), 1u);
  EXPECT_EQ(w.dev.state(), DEV_TRANSFER);
  EXPECT_TRUE(w.Serve(MakeImage(1000)));
}

// --- start, erase, acknowledge ----------------------------------------------

TEST(DeviceSimStart, ReportsErasingThenEraseDone) {
  Wire w;
  w.Send(w.tx.BuildStart(1000));
  EXPECT_EQ(w.StatusCodes(),
            (std::vector<uint32_t>{STATUS_ERASING, STATUS_ERASING, STATUS_ERASE_DONE}));
  EXPECT_EQ(w.dev.state(), DEV_WAIT_ERASE_ACK);
  EXPECT_TRUE(w.Frames(CMD_DATA).empty());
}

TEST(DeviceSimStart, EraseTakesItsTimeWhenGivenOne) {
  DeviceOptions o;
  // Three reports spread over 300 ms come at 0, 100 and 200 ms, with erase-done at 300. A tick at
  // 250 ms must therefore catch up on two reports at once, and one 50 ms later ends the erase.
  o.eraseMs = 300;
  o.erasingReports = 3;
  Wire w(o);
  w.Send(w.tx.BuildStart(1000));
  EXPECT_EQ(w.StatusCodes(), (std::vector<uint32_t>{STATUS_ERASING}));
  EXPECT_EQ(w.dev.NextDeadline(), w.now + 100'000us);
  w.Tick(w.now + 250'000us);  // two more reports were due by now
  EXPECT_EQ(w.StatusCodes().size(), 3u);
  EXPECT_EQ(w.dev.state(), DEV_ERASING);
  w.Tick(w.now + 50'000us);
  EXPECT_EQ(w.StatusCodes().back(), STATUS_ERASE_DONE);
  EXPECT_EQ(w.dev.state(), DEV_WAIT_ERASE_ACK);
}

TEST(DeviceSimStart, EraseDoneIsSentAgainWithNewSequenceUntilAcknowledged) {
  DeviceOptions o;
  o.retryMs = 200;
  Wire w(o);
  w.Send(w.tx.BuildStart(1000));
  const SteadyTime sentAt = w.now;
  EXPECT_EQ(w.dev.NextDeadline(), sentAt + 200'000us);
  // One microsecond short of the retry time nothing may be sent; the next tick lands exactly on
  // it. The repeats need new sequences because the host drops a status whose sequence equals the
  // last one, and would then not acknowledge them.
  w.Tick(sentAt + 199'999us);
  EXPECT_EQ(w.StatusCodes().size(), 3u);
  w.Tick(sentAt + 200'000us);
  w.Tick(sentAt + 400'000us);
  const auto statuses = w.Frames(CMD_STATUS);
  ASSERT_EQ(statuses.size(), 5u);
  EXPECT_EQ(statuses[3].Word(0), STATUS_ERASE_DONE);
  EXPECT_EQ(statuses[4].Word(0), STATUS_ERASE_DONE);
  EXPECT_NE(statuses[3].sequence, statuses[2].sequence);
  EXPECT_NE(statuses[4].sequence, statuses[3].sequence);
  EXPECT_EQ(w.dev.stats().retries, 2u);

  w.Send(w.tx.BuildEraseAck());
  const auto requests = w.Frames(CMD_DATA);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Word(0), 0u);
  EXPECT_EQ(requests[0].Word(4), 256u);
  // A late ack of a repeated report changes nothing.
  w.Send(w.tx.BuildEraseAck());
  EXPECT_EQ(w.Frames(CMD_DATA).size(), 1u);
}

TEST(DeviceSimStart, AckBeforeAnyStartIsIgnored) {
  Wire w;
  w.Send(w.tx.BuildEraseAck());
  EXPECT_TRUE(w.rec.frames.empty());
  EXPECT_EQ(w.dev.state(), DEV_IDLE);
}

TEST(DeviceSimStart, RefusesAnotherStartAddressAndImagesBeyondItsFlash) {
  DeviceOptions o;
  o.maxImage = 4096;
  struct Case {
    const char* name;
    uint32_t length;
    uint32_t address;
  } cases[] = {{"boot loader address", 100, 0x08000000},
               {"zero address", 100, 0},
               {"one byte too long", 4097, APP_START_ADDRESS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w(o);
    // The frame is built by hand because `BuildStart` takes a length but no address. The payload
    // is the length followed by the address, and 8 bytes of sync and header, 8 of payload and 2 of
    // checksum give the 18 expected below.
    uint8_t payload[8];
    PutU32(payload, c.length);
    PutU32(payload + 4, c.address);
    Bytes frame(18);
    ASSERT_EQ(BuildFrame(frame.data(), frame.size(), CMD_START, 0, payload), 18u);
    w.Send(frame);
    // A refusal is silent: the host gets no status at all, and only the counter and the unchanged
    // idle state show it. The limit itself is allowed, as the start with 4096 bytes after the loop
    // proves.
    EXPECT_TRUE(w.rec.frames.empty());
    EXPECT_EQ(w.dev.state(), DEV_IDLE);
    EXPECT_EQ(w.dev.stats().refusedStarts, 1u);
  }
  Wire w(o);
  w.Send(w.tx.BuildStart(4096));
  EXPECT_EQ(w.dev.state(), DEV_WAIT_ERASE_ACK);
}

TEST(DeviceSimStart, ZeroLengthImageCompletesRightAfterTheErase) {
  Wire w;
  // With nothing to ask for, the acknowledgement leads straight to the completion report, without
  // an empty data request in between.
  w.StartAndAck(0);
  EXPECT_EQ(w.StatusCodes().back(), STATUS_UPGRADE_DONE);
  EXPECT_TRUE(w.Frames(CMD_DATA).empty());
  EXPECT_TRUE(w.dev.Done());
  EXPECT_TRUE(w.dev.Received().empty());
}

TEST(DeviceSimStart, NewStartRestartsTheUpgrade) {
  Wire w;
  const Bytes first = MakeImage(1000, 1);
  w.StartAndAck(1000);
  w.SendData(0, Bytes(first.begin(), first.begin() + 256));
  ASSERT_EQ(w.Frames(CMD_DATA).back().Word(0), 256u);

  const Bytes second = MakeImage(300, 2);
  w.Send(w.tx.BuildStart(300));
  EXPECT_EQ(w.dev.state(), DEV_WAIT_ERASE_ACK);
  EXPECT_EQ(w.dev.stats().bytesReceived, 0u);
  w.Send(w.tx.BuildEraseAck());
  EXPECT_EQ(w.Frames(CMD_DATA).back().Word(0), 0u);
  // `Serve` begins at the first recorded frame and so also answers the abandoned upgrade's
  // requests, out of `second`. The old request for 256 bytes at 256 gets an answer that is too
  // long for the 44 bytes now wanted there, and the device must refuse it for the image to come
  // out exact.
  EXPECT_TRUE(w.Serve(second));
  EXPECT_EQ(w.dev.Received(), second);
  EXPECT_EQ(w.dev.stats().starts, 2u);
}

// --- transfer ----------------------------------------------------------------

TEST(DeviceSimTransfer, FullTransferArrivesByteExact) {
  struct Case {
    const char* name;
    uint32_t length;
    uint32_t chunk;
  } cases[] = {
      {"one byte", 1, 64},
      {"exactly one chunk", 256, 256},
      {"partial last chunk", 1000, 256},
      {"many small chunks", 5000, 64},
      {"large chunks", 2 * 65536 + 3, 4096},
      {"largest chunk the host can send", 200000, static_cast<uint32_t>(TX_MAX_CHUNK)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions o;
    o.chunk = c.chunk;
    Wire w(o);
    const Bytes image = MakeImage(c.length);
    // No acknowledgement is sent here, since `Serve` sends it on seeing erase-done.
    w.Send(w.tx.BuildStart(c.length));
    ASSERT_TRUE(w.Serve(image));
    EXPECT_TRUE(w.dev.Done());
    EXPECT_EQ(w.dev.Received(), image);
    EXPECT_EQ(w.dev.ReceivedPrefix(), c.length);

    const auto requests = w.Frames(CMD_DATA);
    // Rounds up, so that a partial last chunk counts: 1000 bytes in chunks of 256 give 1255 / 256
    // = 4 requests, the last for 1000 - 768 = 232 bytes. The 131075-byte case needs 33, the last
    // for 3 bytes, and has offsets that do not fit in 16 bits.
    const uint32_t expected = (c.length + c.chunk - 1) / c.chunk;
    ASSERT_EQ(requests.size(), expected);
    for (uint32_t i = 0; i < expected; ++i) {
      EXPECT_EQ(requests[i].Word(0), i * c.chunk);
      EXPECT_EQ(requests[i].Word(4), std::min(c.chunk, c.length - i * c.chunk));
    }
    const auto& s = w.dev.stats();
    EXPECT_EQ(s.requests, expected);
    EXPECT_EQ(s.retries, 0u);
    EXPECT_EQ(s.badFrames, 0u);
    EXPECT_EQ(s.wrongAnswers, 0u);
    EXPECT_EQ(s.bytesReceived, c.length);
    EXPECT_EQ(s.upgrades, 1u);
    EXPECT_EQ(s.answerTimes.size(), expected);
    EXPECT_EQ(w.rx.droppedFrames(), 0u);
    // Once done the device has no deadline left, so nothing is sent again after the completion
    // report.
    EXPECT_EQ(w.dev.NextDeadline(), SteadyTime::max());
  }
}

TEST(DeviceSimTransfer, EveryFrameCarriesTheNextSequence) {
  Wire w;
  w.Send(w.tx.BuildConnect());
  w.Send(w.tx.BuildStart(2000));
  ASSERT_TRUE(w.Serve(MakeImage(2000)));
  // No fault, no collision: 0, 1, 2, ... in the order sent.
  for (std::size_t i = 1; i < w.rec.frames.size(); ++i) {
    if (w.rec.frames[i].command == CMD_CONNECT) continue;
    // Without faults a frame's index in `frames` is also its number on the wire; the cast follows
    // the 8-bit counter when it wraps from 255 to 0.
    EXPECT_EQ(w.rec.frames[i].sequence, static_cast<uint8_t>(i)) << "frame " << i;
  }
}

// With one counter for all frames, 255 requests after the erase-done report
// would give the completion report the erase-done's sequence, and the host
// would take it for a repeat. The device steps over that value.
TEST(DeviceSimTransfer, CompletionIsNeverMistakenForARepeatAfterTheCounterWraps) {
  // The three erase reports take sequences 0 to 2, so after n requests the completion would get 3
  // + n. For n = 255 that is 258, which wraps to 2, the number of erase-done; 511 requests wrap to
  // it a second time. 254 and 256 are the neighbours that do not collide.
  for (uint32_t requests : {254u, 255u, 256u, 511u}) {
    SCOPED_TRACE(requests);
    DeviceOptions o;
    o.chunk = 64;
    Wire w(o);
    const Bytes image = MakeImage(requests * 64);
    w.Send(w.tx.BuildStart(requests * 64));
    EXPECT_TRUE(w.Serve(image));
    const auto statuses = w.Frames(CMD_STATUS);
    // The status before the last is erase-done, the one the host would compare the completion
    // with.
    EXPECT_NE(statuses.back().sequence, statuses[statuses.size() - 2].sequence);
  }
}

TEST(DeviceSimTransfer, WrongAnswerIsAskedForAgainWithNewSequence) {
  struct Case {
    const char* name;
    Bytes frame;
  };
  TxFrame tx;
  auto data = [&](uint32_t offset, uint32_t size) {
    return ToBytes(tx.BuildData(offset, size, [&](uint8_t* p) { std::memset(p, 0xAB, size); }));
  };
  // The last byte belongs to the checksum, so here the content is right and the check value wrong.
  // The next case damages the content and leaves the checksum as it was.
  Bytes badChecksum = data(0, 256);
  badChecksum.back() ^= 0x01;
  Bytes bitFlipInData = data(0, 256);
  bitFlipInData[100] ^= 0x10;
  Bytes shortData(12);
  const uint8_t two[2] = {0, 0};
  EXPECT_EQ(BuildFrame(shortData.data(), shortData.size(), CMD_DATA, 0, two), 12u);
  const Case cases[] = {
      {"wrong offset", data(256, 256)},
      {"short", data(0, 255)},
      {"long", data(0, 257)},
      {"bad checksum", badChecksum},
      {"one bit flipped in the data", bitFlipInData},
      {"no room for an offset", shortData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions o;
    o.retryMs = 100;
    Wire w(o);
    w.StartAndAck(1000);
    const DeviceFrame first = w.Frames(CMD_DATA).at(0);
    w.Send(c.frame);
    EXPECT_EQ(w.Frames(CMD_DATA).size(), 1u) << "no new request before the retry time";
    EXPECT_EQ(w.dev.stats().bytesReceived, 0u);
    ASSERT_TRUE(w.Wait());
    const auto requests = w.Frames(CMD_DATA);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].payload, first.payload);
    EXPECT_NE(requests[1].sequence, first.sequence);
    EXPECT_EQ(w.dev.stats().retries, 1u);
    // Damaged frames are counted by the parser and intact but unsuitable ones by the transfer, so
    // exactly one of the two counters moves. This has to be checked before `Serve`, which answers
    // both askings of the first request and so adds a stale answer of its own.
    EXPECT_EQ(w.dev.stats().badFrames + w.dev.stats().wrongAnswers, 1u);
    EXPECT_TRUE(w.Serve(MakeImage(1000)));
    EXPECT_EQ(w.dev.Received(), MakeImage(1000));
  }
}

TEST(DeviceSimTransfer, LateAnswerToARequestAskedAgainIsNotStoredTwice) {
  DeviceOptions o;
  o.retryMs = 100;
  o.chunk = 100;
  Wire w(o);
  const Bytes image = MakeImage(300);
  w.StartAndAck(300);
  ASSERT_TRUE(w.Wait());  // the first request is asked again
  ASSERT_EQ(w.Frames(CMD_DATA).size(), 2u);
  const Bytes chunk0(image.begin(), image.begin() + 100);
  // An answer is matched by its offset and size and not by which asking prompted it, so this one
  // is accepted and the device goes on to offset 100. The identical frame after it then no longer
  // fits the open request.
  w.SendData(0, chunk0);  // answer to the first asking
  w.SendData(0, chunk0);  // answer to the second: stale now
  EXPECT_EQ(w.dev.stats().wrongAnswers, 1u);
  EXPECT_EQ(w.Frames(CMD_DATA).size(), 3u);
  EXPECT_EQ(w.Frames(CMD_DATA).back().Word(0), 100u);
  EXPECT_EQ(w.dev.stats().bytesReceived, 100u);
}

TEST(DeviceSimTransfer, RequestPastImageEndExpectsFF) {
  DeviceOptions o;
  o.chunk = 256;
  o.pastEnd = 40;
  {
    Wire w(o);
    const Bytes image = MakeImage(1000);
    w.Send(w.tx.BuildStart(1000));
    ASSERT_TRUE(w.Serve(image));
    const auto requests = w.Frames(CMD_DATA);
    EXPECT_EQ(requests.back().Word(0), 768u);
    // The extra 40 bytes are added to the last request alone and may take it over the chunk size:
    // 232 + 40 = 272 with chunks of 256. They are checked but not kept, so `Received` still has
    // the image's length.
    EXPECT_EQ(requests.back().Word(4), 232u + 40u);
    EXPECT_EQ(requests[0].Word(4), 256u);
    EXPECT_EQ(w.dev.Received(), image);
    EXPECT_EQ(w.dev.stats().badPadding, 0u);
  }
  {
    Wire w(o);
    w.StartAndAck(100);
    Bytes answer = MakeImage(140);
    std::fill(answer.begin() + 100, answer.end(), 0xFF);
    // Bytes 120 and 139 lie behind the 100 image bytes, where 0xFF is expected. Wrong padding is
    // counted byte by byte and does not stop the upgrade from completing.
    answer[120] = 0x00;
    answer[139] = 0x12;
    w.SendData(0, answer);
    EXPECT_TRUE(w.dev.Done());
    EXPECT_EQ(w.dev.stats().badPadding, 2u);
  }
}

TEST(DeviceSimTransfer, PaceWaitsBeforeEveryRequestAndCountsNoRetry) {
  DeviceOptions o;
  o.chunk = 100;
  o.paceMs = 40;
  Wire w(o);
  const Bytes image = MakeImage(250);
  w.StartAndAck(250);
  // Nothing is asked for during the pause, and nothing is open: an answer
  // sent then is not taken.
  EXPECT_TRUE(w.Frames(CMD_DATA).empty());
  EXPECT_EQ(w.dev.NextDeadline(), w.now + 40'000us);
  w.SendData(0, Bytes(image.begin(), image.begin() + 100));
  EXPECT_EQ(w.dev.stats().wrongAnswers, 1u);
  w.Tick(w.now + 39'999us);
  EXPECT_TRUE(w.Frames(CMD_DATA).empty());
  w.Tick(w.now + 1us);
  ASSERT_EQ(w.Frames(CMD_DATA).size(), 1u);
  // The answer starts the next pause.
  w.SendData(0, Bytes(image.begin(), image.begin() + 100));
  EXPECT_EQ(w.Frames(CMD_DATA).size(), 1u);
  EXPECT_EQ(w.dev.NextDeadline(), w.now + 40'000us);
  ASSERT_TRUE(w.Serve(image));
  EXPECT_EQ(w.dev.Received(), image);
  // Three requests cover 250 bytes in chunks of 100. The pauses between them are not retries, and
  // the answer sent too early has not caused another asking.
  EXPECT_EQ(w.dev.stats().requests, 3u);
  EXPECT_EQ(w.dev.stats().retries, 0u);
}

TEST(DeviceSimTransfer, AnswerTimesAreMeasuredFromTheLatestAsking) {
  DeviceOptions o;
  o.chunk = 100;
  Wire w(o);
  w.StartAndAck(300);
  const Bytes image = MakeImage(300);
  for (const Duration delay : {300us, 100us, 200us}) {
    const uint32_t offset = w.Frames(CMD_DATA).back().Word(0);
    // Moves the clock without a tick, so the whole delay falls between the request and its answer.
    w.now += delay;
    w.SendData(offset, Bytes(image.begin() + offset, image.begin() + offset + 100));
  }
  ASSERT_TRUE(w.dev.Done());
  EXPECT_EQ(w.dev.stats().answerTimes, (std::vector<AnswerTime>{AnswerTime(300), AnswerTime(100), AnswerTime(200)}));
  // The times stay in order of arrival, but the quantile goes by size: of 100, 200 and 300 the
  // rank for 0.5 is 1.5 rounded up to 2, which is 200, and for 0.99 it is 3, which is 300.
  EXPECT_EQ(w.dev.stats().AnswerQuantile(0.5), 200us);
  EXPECT_EQ(w.dev.stats().AnswerQuantile(0.99), 300us);
}

TEST(DeviceStats, QuantilesByNearestRank) {
  DeviceStats s;
  EXPECT_EQ(s.AnswerQuantile(0.5), 0us);
  // Added in falling order, so a quantile read off without regard to size would be wrong. With 100
  // values the rank equals the percentage; 0.0 still gives the smallest value, and an empty list
  // gives zero.
  for (uint32_t v = 100; v >= 1; --v) s.answerTimes.emplace_back(v);
  EXPECT_EQ(s.AnswerQuantile(0.5), 50us);
  EXPECT_EQ(s.AnswerQuantile(0.99), 99us);
  EXPECT_EQ(s.AnswerQuantile(1.0), 100us);
  EXPECT_EQ(s.AnswerQuantile(0.0), 1us);
}

// --- parser of host frames -----------------------------------------------------

TEST(DeviceSimParser, FrameSplitAtEveryPositionIsUnderstood) {
  TxFrame tx;
  const Bytes connect = ToBytes(tx.BuildConnect());
  // Both ends are included, so the device is also handed an empty span, once before and once after
  // the whole frame.
  for (std::size_t cut = 0; cut <= connect.size(); ++cut) {
    SCOPED_TRACE(cut);
    Wire w;
    w.Send(std::span(connect).first(cut));
    w.Send(std::span(connect).subspan(cut));
    EXPECT_EQ(w.Frames(CMD_CONNECT).size(), 1u);
  }
  Wire w;
  for (uint8_t b : connect) w.Send(std::span(&b, 1));
  EXPECT_EQ(w.Frames(CMD_CONNECT).size(), 1u);
  EXPECT_EQ(w.dev.parseState(), RX_SYNC0);
}

TEST(DeviceSimParser, FindsFramesBehindNoiseAndBrokenSyncs) {
  TxFrame tx;
  const Bytes connect = ToBytes(tx.BuildConnect());
  // In each case the parser must give up the false start without losing the real frame behind it.
  // After a cut sync, the byte that does not fit is itself the FE of the next frame. A length of
  // FF FF has to be rejected at the header, or the parser would swallow the connect frame as
  // payload.
  const struct {
    const char* name;
    Bytes before;
  } cases[] = {
      {"noise", {0x00, 0x55, 0xAA, 0xFD, 0x13}},
      {"stray FE", {0xFE}},
      {"two FE", {0xFE, 0xFE}},
      {"sync cut after 55", {0xFE, 0x55}},
      {"sync cut after AA", {0xFE, 0x55, 0xAA}},
      {"header too long for any host frame", {0xFE, 0x55, 0xAA, 0xFD, 0x03, 0x00, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    Bytes stream = c.before;
    stream.insert(stream.end(), connect.begin(), connect.end());
    w.Send(stream);
    EXPECT_EQ(w.Frames(CMD_CONNECT).size(), 1u);
  }
}

TEST(DeviceSimParser, EverySingleBitFlipIsRefused) {
  TxFrame tx;
  const Bytes connect = ToBytes(tx.BuildConnect());
  // Starts behind the 4 sync bytes: damage there leaves no frame to be recognised, so it would not
  // count as a bad one. Bit 37, for example, is byte 4 with the mask 1 << 5.
  for (std::size_t bit = 8 * 4; bit < connect.size() * 8; ++bit) {
    Bytes damaged = connect;
    damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    Wire w;
    w.Send(damaged);
    // A length made longer waits for up to a whole host frame of payload;
    // zeros complete it without ever looking like a frame start.
    w.Send(Bytes(TX_FRAME_CAPACITY, 0x00));
    w.Send(connect);
    EXPECT_EQ(w.Frames(CMD_CONNECT).size(), 1u) << "bit " << bit;
    EXPECT_EQ(w.dev.stats().badFrames, 1u) << "bit " << bit;
  }
}

// --- faults ----------------------------------------------------------------------

TEST(DeviceSimFaults, RepeatSendsTheIdenticalFrameTwice) {
  DeviceOptions o;
  o.repeat = 1.0;
  Wire w(o);
  w.Send(w.tx.BuildStart(100));
  // Three status frames, each twice, back to back and byte for byte.
  ASSERT_EQ(w.rec.frames.size(), 6u);
  const std::size_t frameSize = 14;
  ASSERT_EQ(w.wire.size(), 6 * frameSize);
  for (std::size_t i = 0; i < 6; i += 2) {
    EXPECT_TRUE(std::equal(w.wire.begin() + i * frameSize, w.wire.begin() + (i + 1) * frameSize,
                           w.wire.begin() + (i + 1) * frameSize));
    EXPECT_EQ(w.rec.frames[i].sequence, w.rec.frames[i + 1].sequence);
  }
  EXPECT_EQ(w.dev.stats().repeatedFrames, 3u);
  EXPECT_TRUE(w.Serve(MakeImage(100)));
  EXPECT_EQ(w.answered, 1u) << "the host answers the repeated request once";
}

TEST(DeviceSimFaults, ConnectRepliesAreNeverRepeatedOrCorrupted) {
  DeviceOptions o;
  o.repeat = 1.0;
  o.corrupt = 1.0;
  o.drop = 1.0;
  Wire w(o);
  w.Send(w.tx.BuildConnect());
  // Although each fault is set to certain, the request is not lost and exactly one intact reply
  // arrives: a repeat would give two frames here, a corruption a dropped one below.
  EXPECT_EQ(w.Frames(CMD_CONNECT).size(), 1u);
  EXPECT_EQ(w.rx.droppedFrames(), 0u);
}

TEST(DeviceSimFaults, CorruptedFramesFailTheirChecksum) {
  DeviceOptions o;
  o.corrupt = 1.0;
  Wire w(o);
  w.Send(w.tx.BuildStart(100));
  EXPECT_TRUE(w.rec.frames.empty());
  EXPECT_EQ(w.rx.droppedFrames(), 3u);
  EXPECT_EQ(w.dev.stats().corruptedFrames, 3u);
  EXPECT_EQ(w.wire.size(), 3 * 14u) << "corruption changes bits, not lengths";
}

TEST(DeviceSimFaults, CompletionReportIsNeverCorrupted) {
  DeviceOptions o;
  o.corrupt = 1.0;
  Wire w(o);
  // With every other frame corrupted, the host sees neither the erasing reports nor erase-done,
  // and only the completion gets through. It has to, because a finished device has no deadline
  // left on which it could send the report again.
  w.StartAndAck(0);  // the acknowledgement is taken whether the host saw erase-done or not
  EXPECT_EQ(w.StatusCodes(), (std::vector<uint32_t>{STATUS_UPGRADE_DONE}));
}

TEST(DeviceSimFaults, LostAnswersAreAskedForAgain) {
  DeviceOptions o;
  o.drop = 1.0;
  o.retryMs = 100;
  Wire w(o);
  w.Send(w.tx.BuildStart(100));
  w.Send(w.tx.BuildEraseAck());
  // A dropped answer has no effect on the state, so recovery comes from the retry time alone:
  // `Wait` moves on to it and erase-done is reported again.
  EXPECT_EQ(w.dev.state(), DEV_WAIT_ERASE_ACK) << "the ack was lost";
  ASSERT_TRUE(w.Wait());
  EXPECT_EQ(w.StatusCodes().back(), STATUS_ERASE_DONE);
  EXPECT_EQ(w.dev.stats().droppedAnswers, 1u);
}

TEST(DeviceSimFaults, NoiseNeverLooksLikeAFrameStart) {
  DeviceOptions o;
  o.noise = 1.0;
  Wire w(o);
  w.Send(w.tx.BuildStart(100));
  EXPECT_EQ(w.rec.frames.size(), 3u);
  EXPECT_GE(w.dev.stats().noiseBytes, 3u);
  EXPECT_EQ(w.wire.size(), 3 * 14u + w.dev.stats().noiseBytes);
  // One FE for each of the three frames means that the noise contains none. The count also relies
  // on these frames having no FE after their first byte, which a change to their content or
  // numbering could alter.
  EXPECT_EQ(std::count(w.wire.begin(), w.wire.end(), 0xFE), 3);
}

TEST(DeviceSimFaults, StrayFeStandsRightBeforeEachFrame) {
  DeviceOptions o;
  o.strayFe = 1.0;
  Wire w(o);
  w.Send(w.tx.BuildStart(100));
  EXPECT_EQ(w.rec.frames.size(), 3u);
  // Each frame is 14 bytes with one FE in front, 15 in all. The receiver must take the second FE
  // as the start of a sync instead of discarding it as a mismatch.
  ASSERT_EQ(w.wire.size(), 3 * 15u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(w.wire[i * 15], 0xFE);
    EXPECT_EQ(w.wire[i * 15 + 1], 0xFE);
    EXPECT_EQ(w.wire[i * 15 + 2], 0x55);
  }
}

TEST(DeviceSimFaults, UnplugStopsAfterTheGivenBytes) {
  DeviceOptions o;
  o.chunk = 100;
  o.unplugAfterBytes = 250;
  Wire w(o);
  w.Send(w.tx.BuildStart(1000));
  EXPECT_FALSE(w.Serve(MakeImage(1000)));
  EXPECT_TRUE(w.dev.Unplugged());
  // The limit takes effect after a whole chunk is stored: 100 and 200 are below 250, 300 is beyond
  // it. The third answer is thus kept, and no fourth request follows.
  EXPECT_EQ(w.dev.stats().bytesReceived, 300u);
  EXPECT_EQ(w.Frames(CMD_DATA).size(), 3u);
  EXPECT_EQ(w.dev.NextDeadline(), SteadyTime::max());
  const std::size_t before = w.wire.size();
  w.Send(w.tx.BuildConnect());
  w.Tick(w.now + 10'000'000us);
  EXPECT_EQ(w.wire.size(), before);
}

TEST(DeviceSimFaults, UnplugAtZeroBytesStopsBeforeTheFirstRequest) {
  DeviceOptions o;
  o.unplugAfterBytes = 0;
  Wire w(o);
  w.StartAndAck(1000);
  // Zero is a real limit and does not mean "off": it is reached as soon as the acknowledgement
  // would lead to the first request.
  EXPECT_TRUE(w.dev.Unplugged());
  EXPECT_TRUE(w.Frames(CMD_DATA).empty());
}

TEST(DeviceSimFaults, SilentDeviceNeverSendsAnything) {
  DeviceOptions o;
  o.silent = true;
  Wire w(o);
  w.Send(w.tx.BuildConnect());
  w.StartAndAck(1000);
  EXPECT_FALSE(w.Wait());
  EXPECT_TRUE(w.wire.empty());
}

TEST(DeviceSimFaults, SameSeedGivesTheSameBytes) {
  DeviceOptions o;
  o.noise = 0.3;
  o.corrupt = 0.2;
  o.repeat = 0.2;
  o.strayFe = 0.2;
  o.drop = 0.2;
  o.chunk = 64;
  auto run = [&](uint64_t seed) {
    o.seed = seed;
    Wire w(o);
    w.Send(w.tx.BuildStart(3000));
    EXPECT_TRUE(w.Serve(MakeImage(3000)));
    // Comparing the raw stream covers noise, stray bytes and damaged frames too, so the seed has
    // to determine every random choice. With another seed the bytes must differ.
    return w.wire;
  };
  EXPECT_EQ(run(5), run(5));
  EXPECT_NE(run(5), run(6));
}

TEST(DeviceSimFaults, TransferSurvivesEveryFaultTogether) {
  for (uint64_t seed : {1u, 2u, 3u, 42u, 1234u}) {
    SCOPED_TRACE(seed);
    DeviceOptions o;
    o.seed = seed;
    o.chunk = 128;
    o.noise = 0.2;
    o.corrupt = 0.1;
    o.repeat = 0.1;
    o.drop = 0.1;
    o.strayFe = 0.1;
    o.retryMs = 50;
    Wire w(o);
    const Bytes image = MakeImage(20000, static_cast<uint32_t>(seed));
    w.Send(w.tx.BuildConnect());
    w.Send(w.tx.BuildStart(20000));
    ASSERT_TRUE(w.Serve(image));
    EXPECT_EQ(w.dev.Received(), image);
    const auto& s = w.dev.stats();
    // 20000 bytes in chunks of 128 take at least 157 requests, which gives each fault many chances
    // to occur. The seeds are fixed, so a run that passes does so again.
    EXPECT_GT(s.corruptedFrames, 0u);
    EXPECT_GT(s.droppedAnswers, 0u);
    EXPECT_GT(s.repeatedFrames, 0u);
    EXPECT_GT(s.noiseBytes, 0u);
    EXPECT_GT(s.strayFes, 0u);
    // A lost answer leaves its request or report open until it is sent again, so retries cannot be
    // fewer than losses. Corrupted frames add retries of their own.
    EXPECT_GE(s.retries, s.droppedAnswers);
  }
}

// --- stalls: busy going nowhere ------------------------------------------

// Every verified frame with its command, known to the host or not.
struct AnyFrames : FrameSink {
  std::vector<DeviceFrame> frames;
  // Unlike `Recorder`, this gets the sequence of connect replies and also frames with a command
  // the host does not know. The check for repeats below needs both, which is why this test drives
  // the device without a `Wire`.
  void HandleFrame(uint8_t command, uint8_t sequence, const uint8_t* payload, uint16_t length) override {
    frames.push_back({command, sequence, Bytes(payload, payload + length)});
  }
};

TEST(DeviceSimStall, KeepsSendingFramesThatNeverMoveTheUpgradeOn) {
  const struct {
    const char* name;
    Stall stall;
    uint8_t command;
  } cases[] = {
      {"erasing", Stall::kErasing, CMD_STATUS},
      {"connect", Stall::kConnect, CMD_CONNECT},
      {"unknown", Stall::kUnknown, CMD_UNKNOWN_TO_HOSTS},
      {"past-end", Stall::kPastEnd, CMD_DATA},
  };
  constexpr uint32_t kLength = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions o;
    o.stall = c.stall;
    o.retryMs = 100;
    o.chunk = 256;
    o.eraseMs = 50;  // a stalled erase never ends, however short it would be
    DeviceSim dev(o);
    AnyFrames got;
    FrameReceiver rx(got);
    TxFrame tx;
    Bytes out;
    SteadyTime now = SteadyTime{} + 1ms;
    dev.OnHostBytes(tx.BuildStart(kLength), now, out);
    if (c.stall == Stall::kPastEnd) {
      // This stall begins only after the acknowledgement, so the 50 ms erase is first run to its
      // end. The status frames it produced are then cleared, as the loop below expects nothing but
      // data requests.
      for (; dev.state() != DEV_WAIT_ERASE_ACK; now += 10ms) dev.OnTick(now, out);
      rx.Receive(out);
      got.frames.clear();
      out.clear();
      dev.OnHostBytes(tx.BuildEraseAck(), now, out);
    }
    // 50 ticks spaced by the retry time let the device send about one frame per tick; the bound of
    // 40 below leaves some room.
    for (int i = 0; i < 50; ++i, now += 100ms) dev.OnTick(now, out);
    rx.Receive(out);
    ASSERT_GE(got.frames.size(), 40u);
    std::vector<uint8_t> sequences;
    uint32_t lastOffset = 0;
    for (const DeviceFrame& f : got.frames) {
      ASSERT_EQ(f.command, c.command);
      sequences.push_back(f.sequence);
      if (c.stall == Stall::kErasing) {
        EXPECT_EQ(f.Word(0), STATUS_ERASING);
      }
      if (c.stall == Stall::kPastEnd) {
        EXPECT_GE(f.Word(0), kLength);
        // Zero can stand for "none yet" because offsets here are at least `kLength`.
        if (lastOffset != 0) {
          EXPECT_GT(f.Word(0), lastOffset);  // further on each time
        }
        lastOffset = f.Word(0);
      }
    }
    // Never a repeat the host could ignore.
    EXPECT_EQ(std::adjacent_find(sequences.begin(), sequences.end()), sequences.end());
    EXPECT_FALSE(dev.Done());
    EXPECT_EQ(dev.stats().bytesReceived, 0u);
  }
}

TEST(DeviceSimStall, PastEndRequestAnsweredAnywayStoresNothing) {
  DeviceOptions o;
  o.stall = Stall::kPastEnd;
  Wire w(o);
  w.StartAndAck(100);
  while (w.Frames(CMD_DATA).empty()) ASSERT_TRUE(w.Wait());
  const DeviceFrame request = w.Frames(CMD_DATA).back();
  ASSERT_EQ(request.Word(0), 100u);
  // The answer fits the request in offset and size and is refused all the same, as it lies outside
  // the image. What was never stored reads as 0xFF.
  w.SendData(request.Word(0), Bytes(request.Word(4), 0x11));
  EXPECT_EQ(w.dev.stats().bytesReceived, 0u);
  EXPECT_EQ(w.dev.stats().wrongAnswers, 1u);
  EXPECT_EQ(w.dev.Received(), Bytes(100, 0xFF));
}

TEST(DeviceSimEcho, SendsTheHostsBytesBackBeforeItsAnswer) {
  DeviceOptions o;
  o.echo = true;
  Wire w(o);
  const Bytes connect = ToBytes(w.tx.BuildConnect());
  w.Send(connect);
  ASSERT_GT(w.wire.size(), connect.size());
  EXPECT_EQ(Bytes(w.wire.begin(), w.wire.begin() + static_cast<std::ptrdiff_t>(connect.size())), connect);
  EXPECT_EQ(w.Frames(CMD_CONNECT).size(), 2u);  // the echo, then the reply

  o.silent = true;  // a loop-back plug: the echo and nothing else
  Wire plug(o);
  plug.Send(connect);
  EXPECT_EQ(plug.wire, connect);
}

// --- ending early, skipping blank pieces, falling silent once ---------------

TEST(DeviceSimMisbehaves, DoneEarlyReportsDoneAfterThatManyAnswers) {
  const struct {
    int64_t after;
    // Counts beyond the 10 requests are never reached, so with 50 the upgrade ends in the normal
    // way. With 0 the completion follows the acknowledgement directly.
    uint64_t answered;  // 1000 bytes in 100-byte requests: 10 at most
  } cases[] = {{0, 0}, {3, 3}, {10, 10}, {50, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    DeviceOptions o;
    o.chunk = 100;
    o.doneEarly = c.after;
    Wire w(o);
    const Bytes image = MakeImage(1000);
    w.Send(w.tx.BuildStart(1000));
    ASSERT_TRUE(w.Serve(image));
    EXPECT_EQ(w.answered, c.answered);
    EXPECT_EQ(w.dev.stats().upgrades, 1u);
    EXPECT_EQ(w.dev.stats().bytesReceived, c.answered * 100);
    // What it did not ask for it does not hold.
    Bytes expected(1000, 0xFF);
    std::copy_n(image.begin(), c.answered * 100, expected.begin());
    EXPECT_EQ(w.dev.Received(), expected);
  }
}

TEST(DeviceSimMisbehaves, SkipBlankAsksOnlyForPiecesWithData) {
  // Pieces of 100: 2 and 5 blank, 9 (the last, 50 bytes) blank, 7 blank
  // but for its last byte.
  Bytes image = MakeImage(950);
  for (uint32_t at : {200u, 500u, 900u}) std::fill_n(image.begin() + at, at == 900 ? 50 : 100, 0xFF);
  // Leaves byte 799 as the only one with data in its piece, so a check that stopped short of the
  // piece's end would wrongly skip it.
  std::fill_n(image.begin() + 700, 99, 0xFF);
  DeviceOptions o;
  o.chunk = 100;
  o.skipBlank = true;
  // Copies the image after the blank pieces were written into it; the device decides by this copy
  // what to skip.
  o.known = std::make_shared<const Bytes>(image);
  Wire w(o);
  w.Send(w.tx.BuildStart(950));
  ASSERT_TRUE(w.Serve(image));
  std::vector<uint32_t> offsets;
  for (const auto& f : w.Frames(CMD_DATA)) offsets.push_back(f.Word(0));
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 100, 300, 400, 600, 700, 800}));
  EXPECT_EQ(w.dev.Received(), image);  // what it skipped is erased flash
  // Pieces 2 and 5 with 100 bytes each and the last with 50 make 250; the seven others are full
  // and make 700. Together they are the 950 bytes of the image.
  EXPECT_EQ(w.dev.stats().blankSkipped, 250u);
  EXPECT_EQ(w.dev.stats().bytesReceived, 700u);

  // Without an image to know, nothing is blank.
  o.known = nullptr;
  Wire blind(o);
  blind.Send(blind.tx.BuildStart(950));
  ASSERT_TRUE(blind.Serve(image));
  EXPECT_EQ(blind.Frames(CMD_DATA).size(), 10u);
}

TEST(DeviceSimMisbehaves, StallOnceFallsSilentUntilTheNextStartThenServesIt) {
  DeviceOptions o;
  o.chunk = 100;
  o.retryMs = 10;
  o.stallOnce = 3;
  Wire w(o);
  const Bytes image = MakeImage(1000);
  w.Send(w.tx.BuildStart(1000));
  EXPECT_FALSE(w.Serve(image));  // no more frames: nothing pending
  EXPECT_EQ(w.answered, 3u);
  // The retry time is only 10 ms, so a device that still had the fourth request open would show a
  // deadline here.
  EXPECT_EQ(w.dev.NextDeadline(), SteadyTime::max());
  EXPECT_EQ(w.dev.stats().stalls, 1u);
  const std::size_t before = w.rec.frames.size();
  w.Tick(w.now + std::chrono::minutes(1));  // a minute on: still nothing
  w.SendData(300, Bytes(image.begin() + 300, image.begin() + 400));  // unasked: ignored
  EXPECT_EQ(w.rec.frames.size(), before);
  w.Send(w.tx.BuildConnect());  // a connect is answered
  EXPECT_EQ(w.rec.frames.size(), before + 1);
  // The next start is served whole, and it does not stall again.
  w.Send(w.tx.BuildStart(1000));
  // `Serve` carries on behind the frames it has handled, so it meets the new erase reports with
  // the last sequences it remembers. The restarted device must go on numbering in a way that does
  // not look like a repeat of them.
  ASSERT_TRUE(w.Serve(image));
  EXPECT_EQ(w.dev.Received(), image);
  EXPECT_EQ(w.dev.stats().stalls, 1u);
  EXPECT_EQ(w.dev.stats().upgrades, 1u);
}

}  // namespace
}  // namespace kyt
