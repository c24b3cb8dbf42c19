// QtSerialLink over a real pseudo-terminal: the test holds the master side
// and plays the device.
#include "serial/qt/qt_serial_link.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "support/pty.h"
#include "support/hex_builder.h"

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
};

TEST(QtSerialLink, OpensAPseudoTerminalAt115200Raw) {
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  std::string error;
  ASSERT_TRUE(r.link.Open(r.pty.slavePath(), &error)) << error;
  EXPECT_TRUE(r.link.IsOpen());
  EXPECT_EQ(r.link.lastOpenFailure(), OpenFailure::kNone);

  // The line settings as the slave side now has them.
  const int fd = ::open(r.pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(::tcgetattr(fd, &tio), 0);
  ::close(fd);
  EXPECT_EQ(::cfgetospeed(&tio), B115200);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
}

TEST(QtSerialLink, EveryByteArrivesInOrderHoweverItIsSplit) {
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  std::string error;
  ASSERT_TRUE(r.link.Open(r.pty.slavePath(), &error)) << error;

  // 5 bytes, then 13, then a burst larger than any one read.
  const Bytes all = test::PatternBytes(5 + 13 + 50'000, 4);
  ASSERT_TRUE(r.pty.WriteAll(Bytes(all.begin(), all.begin() + 5)));
  ASSERT_TRUE(WaitFor([&] { return r.received.size() >= 5; }));
  ASSERT_TRUE(r.pty.WriteAll(Bytes(all.begin() + 5, all.begin() + 18)));
  ASSERT_TRUE(WaitFor([&] { return r.received.size() >= 18; }));
  ASSERT_TRUE(r.pty.WriteAll(Bytes(all.begin() + 18, all.end()), [] {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }));
  ASSERT_TRUE(WaitFor([&] { return r.received.size() >= all.size(); }));
  EXPECT_EQ(r.received, all);
  EXPECT_GE(r.deliveries, 3);
}

TEST(QtSerialLink, FramesWrittenReachTheDeviceWholeAndInOrder) {
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  std::string error;
  ASSERT_TRUE(r.link.Open(r.pty.slavePath(), &error)) << error;
  const Bytes a = test::PatternBytes(11, 1);
  const Bytes b = test::PatternBytes(65536, 2);  // the largest host frame
  EXPECT_TRUE(r.link.Write(a));
  EXPECT_TRUE(r.link.Write(b));
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  // QSerialPort writes from the event loop; read while it runs.
  Bytes got;
  ASSERT_TRUE(WaitFor([&] {
    const Bytes more = r.pty.Read(expected.size() - got.size(), 10);
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= expected.size();
  }));
  EXPECT_EQ(got, expected);
}

// Direct mode: after what the event loop delivered, the rest is read in
// order; a frame larger than the line holds goes out whole
// while the device reads slowly; a closed far end is reported as lost; and
// leaving the mode gives the port back to the event loop's way.
TEST(QtSerialLink, DirectModeReadsAndWritesEveryByteAndReportsAHangUp) {
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  std::string error;
  ASSERT_TRUE(r.link.Open(r.pty.slavePath(), &error)) << error;
  const Bytes early = test::PatternBytes(7, 5);
  ASSERT_TRUE(r.pty.WriteAll(early));
  ASSERT_TRUE(WaitFor([&] { return r.received.size() >= early.size(); }));
  std::string buffered;  // what QSerialPort had taken in but not delivered
  ASSERT_TRUE(r.link.BeginDirect(5000, &buffered));

  const Bytes in = test::PatternBytes(20'000, 6);
  std::thread device([&] { (void)r.pty.WriteAll(in); });
  Bytes got(buffered.begin(), buffered.end());
  uint8_t buf[4096];
  for (int i = 0; i < 1000 && got.size() < in.size(); ++i) {
    const ptrdiff_t n = r.link.ReadDirect(buf);
    ASSERT_GE(n, 0) << r.link.directLoss();
    got.insert(got.end(), buf, buf + n);
  }
  device.join();
  EXPECT_EQ(got, in);
  EXPECT_EQ(r.link.ReadDirect(buf), 0);  // nothing more: back after 0.1 s

  const Bytes frame = test::PatternBytes(65536, 7);  // more than the line holds
  Bytes sent;
  std::thread reader([&] { sent = r.pty.Read(frame.size(), 5000); });
  EXPECT_TRUE(r.link.Write(frame));
  reader.join();
  EXPECT_EQ(sent, frame);

  r.pty.CloseMaster();
  EXPECT_EQ(r.link.ReadDirect(buf), -1);
  EXPECT_FALSE(r.link.directLoss().empty());
  EXPECT_FALSE(r.link.Write(Bytes{1}));
  r.link.EndDirect();
  EXPECT_EQ(r.received, early);  // nothing went to the receiver in direct mode
}

TEST(QtSerialLink, WritingWhileClosedSendsNothing) {
  Rig r;
  EXPECT_FALSE(r.link.IsOpen());
  EXPECT_FALSE(r.link.Write(Bytes{1, 2, 3}));
}

TEST(QtSerialLink, ClosedFarEndReportsTheDeviceLostAndCloses) {
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  std::string error;
  ASSERT_TRUE(r.link.Open(r.pty.slavePath(), &error)) << error;
  r.pty.CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return r.lostSignals > 0; }));
  EXPECT_FALSE(r.link.IsOpen());
  EXPECT_FALSE(r.link.Write(Bytes{1}));
  EXPECT_FALSE(r.lostReason.isEmpty());
  // Reported once, and the loop is not kept busy afterwards.
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(r.lostSignals, 1);
}

// A loss noticed while writing is closed from the event loop; a port opened
// again before that (Connect pressed in the same pass, the next device
// plugged in) is not the one that was lost and stays open.
TEST(QtSerialLink, LossOfAnEarlierPortNeverClosesTheOneOpenedSince) {
  Rig r;
  test::Pty second;
  ASSERT_TRUE(r.pty.ok() && second.ok());
  std::string error;
  ASSERT_TRUE(r.link.Open(r.pty.slavePath(), &error)) << error;
  r.pty.CloseMaster();
  // The write fails on the hung-up line and the loss is queued; nothing of
  // the event loop runs before the port is opened again.
  EXPECT_FALSE(r.link.Write(test::PatternBytes(64, 3)) && r.link.IsOpen());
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

TEST(QtSerialLink, MissingPortFailsWithTheSystemsReason) {
  Rig r;
  std::string error;
  EXPECT_FALSE(r.link.Open("/dev/does-not-exist-kyt", &error));
  EXPECT_EQ(r.link.lastOpenFailure(), OpenFailure::kNotFound);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(r.link.IsOpen());
}

TEST(QtSerialLink, PortLockedByAnotherProgramIsBusy) {
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  const int other = ::open(r.pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  std::string error;
  EXPECT_FALSE(r.link.Open(r.pty.slavePath(), &error));
  EXPECT_EQ(r.link.lastOpenFailure(), OpenFailure::kBusy);
  EXPECT_EQ(error, "Device or resource busy");
  EXPECT_FALSE(r.link.IsOpen());
  ::close(other);
  EXPECT_TRUE(r.link.Open(r.pty.slavePath(), &error)) << error;
}

TEST(QtSerialLink, SecondLinkOnTheSamePortIsBusy) {
  Rig first;
  ASSERT_TRUE(first.pty.ok());
  std::string error;
  ASSERT_TRUE(first.link.Open(first.pty.slavePath(), &error)) << error;
  QtSerialLink second;
  EXPECT_FALSE(second.Open(first.pty.slavePath(), &error));
  EXPECT_EQ(second.lastOpenFailure(), OpenFailure::kBusy);
}

TEST(QtSerialLink, ReopeningAfterCloseWorks) {
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  std::string error;
  ASSERT_TRUE(r.link.Open(r.pty.slavePath(), &error)) << error;
  r.link.Close();
  EXPECT_FALSE(r.link.IsOpen());
  ASSERT_TRUE(r.link.Open(r.pty.slavePath(), &error)) << error;
  ASSERT_TRUE(r.pty.WriteAll(Bytes{9, 8, 7}));
  ASSERT_TRUE(WaitFor([&] { return r.received.size() >= 3; }));
  EXPECT_EQ(r.received, (Bytes{9, 8, 7}));
}

}  // namespace
}  // namespace kyt

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
