// The window's serial link over a real pseudo-terminal, waited on by Qt's
// event loop: the test holds the master side and plays the device.
#include "app/qt_serial_link.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <string>
#include <vector>

#include "support/hex_builder.h"
#include "support/pty.h"

namespace kyt {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs the event loop until `done` holds or `timeoutMs` passed.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

void Pump() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20); }

struct Rig {
  test::Pty pty;
  QtSerialLink link;
  Bytes received;
  int deliveries = 0;
  int lostSignals = 0;
  QString lostReason;

  Rig() {
    link.SetReceiver([this](std::span<const uint8_t> b) {
      received.insert(received.end(), b.begin(), b.end());
      ++deliveries;
    });
    QObject::connect(&link, &QtSerialLink::deviceLost, [this](const QString& reason) {
      ++lostSignals;
      lostReason = reason;
    });
  }

  void Open() {
    ASSERT_TRUE(pty.ok());
    std::string error;
    ASSERT_TRUE(link.Open(pty.slavePath(), &error)) << error;
  }

  // What the device reads while the event loop runs.
  Bytes DeviceReads(std::size_t count) {
    Bytes got;
    WaitFor([&] {
      const Bytes more = pty.Read(count - got.size(), 10);
      got.insert(got.end(), more.begin(), more.end());
      return got.size() >= count;
    });
    return got;
  }
};

TEST(QtSerialLink, EveryByteArrivesInOrderHoweverItIsSplit) {
  Rig r;
  r.Open();
  // 5 bytes, then 13, then a burst larger than any one read.
  const Bytes all = test::PatternBytes(5 + 13 + 50'000, 4);
  ASSERT_TRUE(r.pty.WriteAll(Bytes(all.begin(), all.begin() + 5)));
  ASSERT_TRUE(WaitFor([&] { return r.received.size() >= 5; }));
  ASSERT_TRUE(r.pty.WriteAll(Bytes(all.begin() + 5, all.begin() + 18)));
  ASSERT_TRUE(WaitFor([&] { return r.received.size() >= 18; }));
  ASSERT_TRUE(r.pty.WriteAll(Bytes(all.begin() + 18, all.end()), Pump));
  ASSERT_TRUE(WaitFor([&] { return r.received.size() >= all.size(); }));
  EXPECT_EQ(r.received, all);
  EXPECT_GE(r.deliveries, 3);
}

// The largest host frame is more than the line holds: the rest goes out
// from the event loop as the device reads, and what follows keeps its place.
TEST(QtSerialLink, FramesWrittenReachTheDeviceWholeAndInOrder) {
  Rig r;
  r.Open();
  const Bytes a = test::PatternBytes(11, 1);
  const Bytes b = test::PatternBytes(65536, 2);
  const Bytes c = test::PatternBytes(7, 3);
  EXPECT_TRUE(r.link.Write(a));
  EXPECT_TRUE(r.link.Write(b));
  EXPECT_TRUE(r.link.Write(c));
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(r.DeviceReads(expected.size()), expected);
}

TEST(QtSerialLink, WritingWhileClosedSendsNothing) {
  Rig r;
  EXPECT_FALSE(r.link.IsOpen());
  EXPECT_FALSE(r.link.Write(Bytes{1, 2, 3}));
}

TEST(QtSerialLink, ClosedFarEndReportsTheDeviceLostAndCloses) {
  Rig r;
  r.Open();
  r.pty.CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return r.lostSignals > 0; }));
  EXPECT_FALSE(r.link.IsOpen());
  EXPECT_FALSE(r.link.Write(Bytes{1}));
  EXPECT_EQ(r.lostReason, QStringLiteral("the device hung up the line"));
  // Reported once, and the loop is not kept busy afterwards.
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(r.lostSignals, 1);
}

TEST(QtSerialLink, LossWhileAFrameIsGoingOutIsReportedOnce) {
  Rig r;
  r.Open();
  ASSERT_TRUE(r.link.Write(test::PatternBytes(65536, 8)));  // more than the line holds
  r.pty.CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return r.lostSignals > 0; }));
  EXPECT_FALSE(r.link.IsOpen());
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(r.lostSignals, 1);
}

// A loss noticed while writing is reported from the event loop; a port
// opened again before that (Connect pressed in the same pass, the next
// device plugged in) is not the one that was lost and stays open.
TEST(QtSerialLink, LossOfAnEarlierPortNeverClosesTheOneOpenedSince) {
  Rig r;
  test::Pty second;
  ASSERT_TRUE(second.ok());
  r.Open();
  r.pty.CloseMaster();
  EXPECT_FALSE(r.link.Write(test::PatternBytes(64, 3)));
  EXPECT_FALSE(r.link.IsOpen());
  std::string error;
  ASSERT_TRUE(r.link.Open(second.slavePath(), &error)) << error;
  WaitFor([] { return false; }, 200);
  EXPECT_TRUE(r.link.IsOpen());
  EXPECT_EQ(r.lostSignals, 0);
  ASSERT_TRUE(r.link.Write(Bytes{4, 5, 6}));
  Bytes got;
  ASSERT_TRUE(WaitFor([&] {
    const Bytes more = second.Read(3 - got.size(), 10);
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= 3;
  }));
  EXPECT_EQ(got, (Bytes{4, 5, 6}));
}

// The receiver may close the link (the upgrade is done): nothing more is
// handed on, even of bytes that were already waiting.
TEST(QtSerialLink, ReceiverThatClosesTheLinkGetsNothingMore) {
  Rig r;
  r.Open();
  r.link.SetReceiver([&](std::span<const uint8_t> b) {
    r.received.insert(r.received.end(), b.begin(), b.end());
    r.link.Close();
  });
  ASSERT_TRUE(r.pty.WriteAll(test::PatternBytes(10'000, 9)));
  ASSERT_TRUE(WaitFor([&] { return !r.received.empty(); }));
  const std::size_t first = r.received.size();
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(r.received.size(), first);
  EXPECT_FALSE(r.link.IsOpen());
  EXPECT_EQ(r.lostSignals, 0);
}

TEST(QtSerialLink, OpenFailureKeepsTheKindAndReason) {
  Rig r;
  std::string error;
  EXPECT_FALSE(r.link.Open("/dev/does-not-exist-kyt", &error));
  EXPECT_EQ(r.link.lastOpenFailure(), OpenFailure::kNotFound);
  EXPECT_EQ(r.link.lastOpenError(), "No such file or directory");
  EXPECT_FALSE(r.link.IsOpen());
}

TEST(QtSerialLink, ReopeningAfterCloseWorks) {
  Rig r;
  r.Open();
  r.link.Close();
  EXPECT_FALSE(r.link.IsOpen());
  std::string error;
  ASSERT_TRUE(r.link.Open(r.pty.slavePath(), &error)) << error;
  ASSERT_TRUE(r.pty.WriteAll(Bytes{9, 8, 7}));
  ASSERT_TRUE(WaitFor([&] { return r.received.size() >= 3; }));
  EXPECT_EQ(r.received, (Bytes{9, 8, 7}));
}

}  // namespace
}  // namespace kyt
