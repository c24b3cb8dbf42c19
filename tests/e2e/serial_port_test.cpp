// The serial port over a real pseudo-terminal: the test holds the master
// side and plays the device.
#include "platform/serial_port.h"
#include "platform/posix/port_holders.h"
#include "platform/posix/port_lock.h"
#include "platform/stop_signals.h"
#include "serial/system_port_source.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/hex_builder.h"
#include "support/port_holder.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace kyt::platform {
namespace {

using Bytes = std::vector<uint8_t>;
using WriteResult = SerialPort::WriteResult;

// Waits until the port has something to say (bytes, a hang-up) or room to
// write, as a front end's loop does.
bool WaitFor(const SerialPort& port, short events, int timeoutMs = 5000) {
  pollfd p{static_cast<int>(port.waitable()), events, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

// Reads until `count` bytes came, the line went away or 5 s passed.
Bytes ReadAll(SerialPort& port, std::size_t count) {
  Bytes got;
  uint8_t buf[4096];
  while (got.size() < count && WaitFor(port, POLLIN)) {
    const std::ptrdiff_t n = port.Read(buf);
    if (n < 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// Sends whatever waits of the frames, as the loop does while the device reads.
bool FlushAll(SerialPort& port) {
  while (port.WantsWrite()) {
    if (!WaitFor(port, POLLOUT) || !port.Flush()) return false;
  }
  return true;
}

struct Rig {
  test::Pty pty;
  SerialPort port;

  void Open() {
    ASSERT_TRUE(pty.ok());
    std::string error;
    ASSERT_TRUE(port.Open(pty.slavePath(), &error)) << error;
  }
};

TEST(SerialPort, OpensAPseudoTerminalAt115200Raw) {
  Rig r;
  r.Open();
  EXPECT_TRUE(r.port.IsOpen());
  EXPECT_EQ(r.port.openFailure(), OpenFailure::kNone);
  EXPECT_NE(::fcntl(static_cast<int>(r.port.waitable()), F_GETFL) & O_NONBLOCK, 0);

  termios tio{};
  ASSERT_EQ(::tcgetattr(static_cast<int>(r.port.waitable()), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), B115200);
  EXPECT_EQ(::cfgetispeed(&tio), B115200);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST(SerialPort, NothingWaitingReadsAsNoneNotAsAHangUp) {
  Rig r;
  r.Open();
  uint8_t buf[16];
  EXPECT_EQ(r.port.Read(buf), 0);
  EXPECT_TRUE(r.port.IsOpen());
  EXPECT_TRUE(r.port.lossReason().empty());
}

// How the test takes what the port received: as the loop waiting on the
// port does (poll, then Read), from the bounded blocking read, or turn
// about, so that the two descriptors share one queue in order.
enum class Reading { kPollThenRead, kReadWithin, kTurnAbout };

// Reads until `count` bytes came, the line went away or 5 s passed.
Bytes ReadAllBy(SerialPort& port, std::size_t count, Reading how) {
  if (how == Reading::kPollThenRead) return ReadAll(port, count);
  Bytes got;
  uint8_t buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (bool within = true; got.size() < count && std::chrono::steady_clock::now() < deadline;
       within = how == Reading::kReadWithin || !within) {
    const std::ptrdiff_t n = within ? port.ReadWithin(buf).count : port.Read(buf);
    if (n < 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

class SerialPortReading : public ::testing::TestWithParam<Reading> {};

TEST_P(SerialPortReading, EveryByteArrivesInOrderHoweverItIsSplit) {
  Rig r;
  r.Open();
  ASSERT_TRUE(r.port.CanWaitToRead());
  // 5 bytes, then 13, then a burst larger than any one read.
  const Bytes all = test::PatternBytes(5 + 13 + 50'000, 4);
  std::thread device([&] {
    (void)r.pty.WriteAll(Bytes(all.begin(), all.begin() + 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)r.pty.WriteAll(Bytes(all.begin() + 5, all.begin() + 18));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)r.pty.WriteAll(Bytes(all.begin() + 18, all.end()));
  });
  const Bytes got = ReadAllBy(r.port, all.size(), GetParam());
  device.join();
  EXPECT_EQ(got, all);
}

INSTANTIATE_TEST_SUITE_P(Ways, SerialPortReading,
                         ::testing::Values(Reading::kPollThenRead, Reading::kReadWithin, Reading::kTurnAbout),
                         [](const auto& info) {
                           switch (info.param) {
                             case Reading::kPollThenRead: return std::string("PollThenRead");
                             case Reading::kReadWithin: return std::string("ReadWithin");
                             case Reading::kTurnAbout: return std::string("TurnAbout");
                           }
                           return std::string();
                         });

// Nothing comes: the wait ends at its bound, not at once, and that is no
// hang-up.
TEST(SerialPort, ReadWithinEndsAtItsBoundWithNothingAndTheLineStillThere) {
  Rig r;
  r.Open();
  uint8_t buf[16];
  const auto before = std::chrono::steady_clock::now();
  const SerialPort::WaitedRead got = r.port.ReadWithin(buf);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(got.count, 0);
  EXPECT_FALSE(got.interrupted);
  // The system's timer counts whole ticks: a tick short at most.
  EXPECT_GE(waited, SerialPort::kReadWithin * 8 / 10);
  EXPECT_TRUE(r.port.IsOpen());
  EXPECT_TRUE(r.port.lossReason().empty());
  ASSERT_TRUE(r.pty.WriteAll(Bytes{4, 2}));
  EXPECT_EQ(ReadAll(r.port, 2), (Bytes{4, 2}));
}

// The far end closes before the wait or while it waits: either way the
// line is lost, as Read would say, and the port closed.
class SerialPortHangUp : public ::testing::TestWithParam<int> {};

TEST_P(SerialPortHangUp, DuringReadWithinIsTheLineLost) {
  Rig r;
  r.Open();
  std::thread device = r.pty.HangUpAfter(GetParam());
  uint8_t buf[16];
  SerialPort::WaitedRead got;
  // A wait that ends before the close is a time-out like any other.
  for (int i = 0; i < 50 && (got = r.port.ReadWithin(buf)).count == 0; ++i) {
  }
  if (device.joinable()) device.join();
  EXPECT_EQ(got.count, -1);
  EXPECT_FALSE(r.port.IsOpen());
  EXPECT_FALSE(r.port.CanWaitToRead());
  EXPECT_EQ(r.port.lossReason(), "the device hung up the line");
}

INSTANTIATE_TEST_SUITE_P(When, SerialPortHangUp, ::testing::Values(-1, 30),
                         [](const auto& info) { return std::string(info.param < 0 ? "Before" : "While"); });

// A stop signal (the program's own handler) ends the wait as soon as it is
// caught: told as interrupted, the line untouched, the signal left for
// Take.
TEST(SerialPort, StopSignalInterruptsReadWithin) {
  Rig r;
  r.Open();
  StopSignals stop;
  ASSERT_NE(stop.waitable(), kNoWaitable);
  // Sent again and again, for a second at most: one that comes just before
  // the wait begins is caught outside it.
  std::atomic<bool> done{false};
  const pthread_t reader = ::pthread_self();
  std::thread sender([&] {
    for (int i = 0; i < 200 && !done; ++i) {
      ::pthread_kill(reader, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  uint8_t buf[16];
  const SerialPort::WaitedRead got = r.port.ReadWithin(buf);
  done = true;
  sender.join();
  EXPECT_EQ(got.count, 0);
  EXPECT_TRUE(got.interrupted);
  EXPECT_TRUE(r.port.IsOpen());
  EXPECT_TRUE(r.port.lossReason().empty());
  EXPECT_TRUE(stop.Pending());
  EXPECT_EQ(stop.Take(), SIGTERM);
  while (stop.Take() != 0) {
  }
  EXPECT_FALSE(stop.Pending());
}

TEST(SerialPort, FramesLargerThanTheLineGoOutWholeAndInOrder) {
  Rig r;
  r.Open();
  const Bytes small = test::PatternBytes(11, 1);
  const Bytes large = test::PatternBytes(65536, 2);  // the largest host frame
  const Bytes after = test::PatternBytes(9, 3);
  ASSERT_EQ(r.port.Write(small), WriteResult::kSent);
  ASSERT_EQ(r.port.Write(large), WriteResult::kSent);
  EXPECT_TRUE(r.port.WantsWrite());  // the line holds less than that
  ASSERT_EQ(r.port.Write(after), WriteResult::kSent);  // behind it, in order
  Bytes expected = small;
  expected.insert(expected.end(), large.begin(), large.end());
  expected.insert(expected.end(), after.begin(), after.end());
  Bytes got;
  std::thread device([&] { got = r.pty.Read(expected.size(), 5000); });
  EXPECT_TRUE(FlushAll(r.port));
  device.join();
  EXPECT_EQ(got, expected);
}

// A device that takes nothing: the frame that would pile up behind what
// already waits is refused, and none of it reaches the device.
TEST(SerialPort, FrameBehindTooMuchWaitingIsRefusedAndNotSent) {
  Rig r;
  r.Open();
  const Bytes first = test::PatternBytes(65536, 5);
  const Bytes second = test::PatternBytes(65536, 6);
  ASSERT_EQ(r.port.Write(first), WriteResult::kSent);
  ASSERT_TRUE(r.port.WantsWrite());
  EXPECT_EQ(r.port.Write(second), WriteResult::kRefused);
  EXPECT_TRUE(r.port.IsOpen());
  Bytes got;
  std::thread device([&] { got = r.pty.Read(first.size() + second.size(), 1000); });
  EXPECT_TRUE(FlushAll(r.port));
  device.join();
  EXPECT_EQ(got, first);
}

TEST(SerialPort, ClosedFarEndIsAHangUpThatClosesThePort) {
  Rig r;
  r.Open();
  r.pty.CloseMaster();
  ASSERT_TRUE(WaitFor(r.port, POLLIN));
  uint8_t buf[16];
  EXPECT_EQ(r.port.Read(buf), -1);
  EXPECT_FALSE(r.port.IsOpen());
  EXPECT_EQ(r.port.lossReason(), "the device hung up the line");
  EXPECT_EQ(r.port.Read(buf), -1);  // and stays so
  EXPECT_EQ(r.port.Write(Bytes{1}), WriteResult::kRefused);
}

// Part of a frame went out, then the device went away: that is a lost line,
// never a frame "not sent".
TEST(SerialPort, LossAfterPartOfAFrameWentOutIsReportedAsLost) {
  Rig r;
  r.Open();
  ASSERT_EQ(r.port.Write(test::PatternBytes(65536, 7)), WriteResult::kSent);
  ASSERT_TRUE(r.port.WantsWrite());
  r.pty.CloseMaster();
  EXPECT_FALSE(r.port.Flush());
  EXPECT_FALSE(r.port.IsOpen());
  EXPECT_FALSE(r.port.lossReason().empty());
  EXPECT_FALSE(r.port.WantsWrite());
}

TEST(SerialPort, WriteOnAHungUpLineIsLost) {
  Rig r;
  r.Open();
  r.pty.CloseMaster();
  EXPECT_EQ(r.port.Write(Bytes{1, 2, 3}), WriteResult::kLost);
  EXPECT_FALSE(r.port.IsOpen());
  EXPECT_FALSE(r.port.lossReason().empty());
}

// A device that stopped reading but stays plugged in: what it never took
// is dropped when the port is let go. On a USB serial port the close would
// otherwise wait for the driver's closing_wait (30 s) with the program, the
// station's other devices and its end behind it. On a pseudo-terminal the
// far end's own read buffer (4 KiB) stands for what the device took; the
// rest of what the line accepted was still on its way, and is dropped.
TEST(SerialPort, CloseDropsWhatTheDeviceNeverTook) {
  Rig r;
  r.Open();
  ASSERT_EQ(r.port.Write(test::PatternBytes(65536, 8)), WriteResult::kSent);
  ASSERT_TRUE(r.port.WantsWrite());  // the line is full
  r.port.Close();
  EXPECT_FALSE(r.port.IsOpen());
  EXPECT_FALSE(r.port.WantsWrite());
  // What reaches the far end after the close: until it hears the hang-up.
  std::size_t arrived = 0;
  for (;;) {
    pollfd p{r.pty.master(), POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) break;
    uint8_t buf[4096];
    const ssize_t n = ::read(r.pty.master(), buf, sizeof buf);
    if (n <= 0) break;
    arrived += static_cast<std::size_t>(n);
  }
  EXPECT_LE(arrived, 4096u);
  // Let go at once: the line is free for the next program.
  SerialPort next;
  std::string error;
  EXPECT_TRUE(next.Open(r.pty.slavePath(), &error)) << error;
}

// The line's settings and whether it is exclusive belong to the terminal:
// they outlive the port's descriptor while the far end stays open, as
// kyt-devsim's does. A line found cooked at 9600 baud is so again after
// the close, whether the device took everything or nothing, and an
// ordinary user (whom exclusive mode would keep out) may open it.
class SerialPortClose : public ::testing::TestWithParam<bool> {};

TEST_P(SerialPortClose, LeavesTheLineAsItWasFound) {
  const bool lineFull = GetParam();
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  ASSERT_EQ(::chmod(r.pty.slavePath().c_str(), 0666), 0);
  // Another program's descriptor of the line, opened before the port.
  const int other = ::open(r.pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  termios found{};
  ASSERT_EQ(::tcgetattr(other, &found), 0);
  ASSERT_EQ(::cfsetspeed(&found, B9600), 0);
  found.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(other, TCSANOW, &found), 0);
  ASSERT_EQ(::tcgetattr(other, &found), 0);

  r.Open();
  int exclusive = 0;
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  EXPECT_EQ(test::OrdinaryUsersOpenError(r.pty.slavePath()), EBUSY);
  if (lineFull) {
    ASSERT_EQ(r.port.Write(test::PatternBytes(65536, 9)), WriteResult::kSent);
    ASSERT_TRUE(r.port.WantsWrite());
  }
  r.port.Close();

  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(test::OrdinaryUsersOpenError(r.pty.slavePath()), 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(other, &after), 0);
  EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&found));
  EXPECT_EQ(::cfgetospeed(&after), B9600);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(std::vector<cc_t>(after.c_cc, after.c_cc + NCCS), std::vector<cc_t>(found.c_cc, found.c_cc + NCCS));
  ::close(other);
}

INSTANTIATE_TEST_SUITE_P(When, SerialPortClose, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "LineFull" : "LineIdle"); });

// A line another program made exclusive (root opens it all the same) stays
// exclusive after this one's close.
TEST(SerialPort, CloseKeepsAnotherProgramsExclusiveMode) {
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  const int other = ::open(r.pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
  std::string error;
  if (::geteuid() != 0) {
    EXPECT_FALSE(r.port.Open(r.pty.slavePath(), &error));
    EXPECT_EQ(r.port.openFailure(), OpenFailure::kBusy);
  } else {
    ASSERT_TRUE(r.port.Open(r.pty.slavePath(), &error)) << error;
    r.port.Close();
  }
  int exclusive = 0;
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  ::close(other);
}

// What the port writes to a line before the test's far end reads it.
Bytes Unread(const test::Pty& pty) {
  Bytes got;
  uint8_t buf[256];
  for (ssize_t n; (n = ::read(pty.master(), buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
  return got;
}

// The program's own terminal is no device: refused under every name, before
// anything is written to it or set on it. In a child process, whose
// standard input, or whose controlling terminal, the pseudo-terminal
// becomes.
TEST(SerialPort, TheProgramsOwnTerminalIsRefused) {
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::string slave = pty.slavePath();
  const auto refused = [](const std::string& name) {
    SerialPort port;
    std::string error;
    return !port.Open(name, &error) && port.openFailure() == OpenFailure::kNotSerial &&
           error == "it is this program's own terminal, not a device" && !port.IsOpen();
  };
  struct Case {
    const char* name;
    bool controlling;  // else standard input
    std::vector<std::string> ports;
  };
  const std::vector<Case> cases = {
      {"StandardInput", false, {slave}},
      {"ControllingTerminal", true, {slave, "/dev/tty", "tty"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.master(), &before), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fd = -1;
      if (c.controlling) {
        // A session of its own, whose first terminal opened becomes its
        // controlling terminal; the standard ones stay the test's.
        if (::setsid() < 0 || (fd = ::open(slave.c_str(), O_RDWR)) < 0 || ::tcgetsid(fd) != ::getsid(0)) {
          ::_exit(100);
        }
        ::close(fd);
      } else if ((fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY)) < 0 || ::dup2(fd, STDIN_FILENO) < 0) {
        ::_exit(100);
      }
      int failed = 0;
      for (const std::string& port : c.ports) failed = failed * 2 + (refused(port) ? 0 : 1);
      ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a bit for each port not refused, the first highest";
    EXPECT_EQ(Unread(pty), Bytes{});
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.master(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  }
  // Any other terminal is a port like any other.
  SerialPort port;
  std::string error;
  EXPECT_TRUE(port.Open(slave, &error)) << error;
}

TEST(SerialPort, WritingWhileClosedSendsNothing) {
  SerialPort port;
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.CanWaitToRead());
  EXPECT_EQ(static_cast<int>(port.waitable()), -1);
  EXPECT_EQ(port.Write(Bytes{1, 2, 3}), WriteResult::kRefused);
}

struct OpenCase {
  const char* name;
  std::string path;
  OpenFailure failure;
  const char* error;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class SerialPortOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SerialPortOpen, FailsWithTheKindAndTheSystemsReason) {
  const OpenCase& c = GetParam();
  SerialPort port;
  std::string error;
  EXPECT_FALSE(port.Open(c.path, &error));
  EXPECT_EQ(port.openFailure(), c.failure);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(port.openError(), c.error);
  EXPECT_FALSE(port.IsOpen());
}

// A FIFO is refused without being opened: opening it would wait for a
// writer, and disturb whoever else uses it.
const test::TempDir& Files() {
  static const test::TempDir dir;
  static const bool made = [] {
    std::ofstream(dir.File("file")) << "x";
    return ::mkfifo(dir.File("fifo").c_str(), 0600) == 0;
  }();
  (void)made;
  return dir;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialPortOpen,
    ::testing::Values(
        OpenCase{"Missing", "/dev/does-not-exist-kyt", OpenFailure::kNotFound, "No such file or directory"},
        OpenCase{"BareMissing", "does-not-exist-kyt", OpenFailure::kNotFound, "No such file or directory"},
        OpenCase{"RegularFile", Files().File("file"), OpenFailure::kNotSerial, "not a serial port"},
        OpenCase{"Fifo", Files().File("fifo"), OpenFailure::kNotSerial, "not a serial port"},
        OpenCase{"Folder", "/dev", OpenFailure::kNotSerial, "not a serial port"},
        OpenCase{"DeviceThatIsNoTerminal", "/dev/null", OpenFailure::kNotSerial, "not a serial port"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialPort, PortLockedByAnotherProgramIsBusy) {
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  const int other = ::open(r.pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  std::string error;
  EXPECT_FALSE(r.port.Open(r.pty.slavePath(), &error));
  EXPECT_EQ(r.port.openFailure(), OpenFailure::kBusy);
  // The lock is this test's own: it is the holder found.
  std::string self = test::ReadFile("/proc/self/comm");
  self.erase(self.find_last_not_of('\n') + 1);
  EXPECT_EQ(error, "Device or resource busy: held by " + self + " (pid " + std::to_string(::getpid()) + ")");
  EXPECT_FALSE(r.port.IsOpen());
  ::close(other);
  EXPECT_TRUE(r.port.Open(r.pty.slavePath(), &error)) << error;
}

struct HolderCase {
  const char* name;
  const char* program;
  const char* after;  // what follows "held by PROGRAM (pid N)"
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class SerialPortHeld : public ::testing::TestWithParam<HolderCase> {};

// Another program holds the port exclusively: the reason names it, and for
// ModemManager, which holds each new ttyACM port for a few seconds after a
// plug-in, says what to do. Free once it lets go.
TEST_P(SerialPortHeld, ReasonNamesTheProgramThatHoldsThePort) {
  const HolderCase& c = GetParam();
  Rig r;
  ASSERT_TRUE(r.pty.ok());
  test::PortHolderProcess holder(r.pty.slavePath(), c.program);
  ASSERT_TRUE(holder.ok());
  std::string error;
  EXPECT_FALSE(r.port.Open(r.pty.slavePath(), &error));
  EXPECT_EQ(r.port.openFailure(), OpenFailure::kBusy);
  EXPECT_EQ(error, std::string("Device or resource busy: held by ") + c.program + " (pid " +
                       std::to_string(holder.pid()) + ")" + c.after);
  holder.End();
  EXPECT_TRUE(r.port.Open(r.pty.slavePath(), &error)) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Holders, SerialPortHeld,
    ::testing::Values(HolderCase{"Terminal", "minicom", ""},
                      HolderCase{"ModemManager", "ModemManager",
                                 ", which probes new ttyACM ports for a few seconds after a "
                                 "plug-in: try again, or set ID_MM_DEVICE_IGNORE "
                                 "(70-kyt-upgrader.rules)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Found by the device, whatever name the port is given by.
TEST(PortHolders, FoundByTheDeviceBehindAnyName) {
  test::TempDir dir;
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  test::PortHolderProcess holder(pty.slavePath(), "minicom");
  ASSERT_TRUE(holder.ok());
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), dir.File("kyt0").c_str()), 0);
  const std::vector<PortHolder> found = FindPortHolders(dir.File("kyt0"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, holder.pid());
  EXPECT_EQ(found[0].name, "minicom");
  holder.End();
  EXPECT_TRUE(FindPortHolders(dir.File("kyt0")).empty());
}

// Who is named for a busy line: the holder of its lock, or else every
// program that has it open, but never one that only keeps its far end
// (the pseudo-terminal's master, as kyt-devsim does, with the line itself
// open beside it). Programs are started in the order listed: the first has
// the lowest id, after the test's own.
TEST(PortHolders, TheHolderIsTheOneThatLocksOrOpensTheLineNotItsFarEnd) {
  using Hold = test::PortHolderProcess::Hold;
  struct Holder {
    const char* program;
    Hold hold;
    bool named;
  };
  struct Case {
    const char* name;
    bool testHoldsTheLine;  // the test, which keeps the far end, has the line open too
    std::vector<Holder> holders;
  };
  const std::vector<Case> cases = {
      {"FarEndKeeperBesideTheLocker", true, {{"kytflash", Hold::kExclusiveAndLocked, true}}},
      {"LockerAfterAnotherUser", false, {{"reader", Hold::kOpen, false}, {"kytflash", Hold::kExclusiveAndLocked, true}}},
      {"SeveralWithoutALock", true, {{"reader", Hold::kOpen, true}, {"other", Hold::kExclusive, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Pty pty;
    ASSERT_TRUE(pty.ok());
    const int line = c.testHoldsTheLine ? ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    ASSERT_EQ(line >= 0, c.testHoldsTheLine);
    std::vector<std::unique_ptr<test::PortHolderProcess>> holders;
    std::vector<PortHolder> expected;
    for (const Holder& h : c.holders) {
      holders.push_back(std::make_unique<test::PortHolderProcess>(pty.slavePath(), h.program, h.hold));
      ASSERT_TRUE(holders.back()->ok());
      if (h.named) expected.push_back({holders.back()->pid(), h.program});
    }
    const std::vector<PortHolder> found = FindPortHolders(pty.slavePath());
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].pid, expected[i].pid);
      EXPECT_EQ(found[i].name, expected[i].name);
    }
    if (line >= 0) ::close(line);
  }
}

TEST(PortHolders, SeveralHoldersAreAllNamed) {
  EXPECT_EQ(BusyReason({{15200, "kytflash"}, {15300, "other"}}, false),
            "Device or resource busy: held by kytflash (pid 15200), other (pid 15300)");
  EXPECT_EQ(BusyReason({{15200, "kytflash"}, {15300, "ModemManager"}}, false),
            "Device or resource busy: held by ModemManager (pid 15300), which probes new ttyACM "
            "ports for a few seconds after a plug-in: try again, or set ID_MM_DEVICE_IGNORE "
            "(70-kyt-upgrader.rules); also by kytflash (pid 15200)");
}

// ModemManager runs as root: a user who cannot see what it holds is told
// that it runs, by its name, which every user may read.
TEST(PortHolders, HolderNoneCanSeeIsAnotherProgramPerhapsModemManager) {
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  {
    test::PortHolderProcess standIn(pty.slavePath(), "kyt-stand-in");
    ASSERT_TRUE(standIn.ok());
    EXPECT_TRUE(ProgramRuns("kyt-stand-in"));
  }
  EXPECT_FALSE(ProgramRuns("kyt-stand-in"));
  EXPECT_EQ(BusyReason({}, false), "Device or resource busy: held by another program");
  EXPECT_EQ(BusyReason({}, true),
            "Device or resource busy: held by another program, perhaps ModemManager, which probes "
            "new ttyACM ports for a few seconds after a plug-in: try again, or set "
            "ID_MM_DEVICE_IGNORE (70-kyt-upgrader.rules)");
}

TEST(SerialPort, SecondPortOnTheSameLineIsBusy) {
  Rig r;
  r.Open();
  SerialPort second;
  std::string error;
  EXPECT_FALSE(second.Open(r.pty.slavePath(), &error));
  EXPECT_EQ(second.openFailure(), OpenFailure::kBusy);
  r.port.Close();
  EXPECT_TRUE(second.Open(r.pty.slavePath(), &error)) << error;
}

// Only a bare name is a node under /dev: "null" is /dev/null (no serial
// port), while a name with a '/' is a path as it stands, relative to the
// working folder: "pts/N" is not /dev/pts/N, a relative path to the
// terminal is the terminal, reopened after a close.
TEST(SerialPort, ABareNameIsUnderDevAndANameWithASlashIsAPath) {
  Rig r;
  r.Open();
  r.port.Close();
  EXPECT_FALSE(r.port.IsOpen());
  std::string error;
  EXPECT_FALSE(r.port.Open("null", &error));
  EXPECT_EQ(r.port.openFailure(), OpenFailure::kNotSerial) << error;
  EXPECT_FALSE(r.port.Open(r.pty.slavePath().substr(5), &error));
  EXPECT_EQ(r.port.openFailure(), OpenFailure::kNotFound) << error;
  const std::string relative =
      std::filesystem::relative(r.pty.slavePath(), std::filesystem::current_path()).string();
  ASSERT_NE(relative.find('/'), std::string::npos) << relative;
  ASSERT_TRUE(r.port.Open(relative, &error)) << relative << ": " << error;
  ASSERT_TRUE(r.pty.WriteAll(Bytes{9, 8, 7}));
  EXPECT_EQ(ReadAll(r.port, 3), (Bytes{9, 8, 7}));
}

// A process id as the old lock files hold it: the machine's int.
std::string BinaryPid(pid_t pid) {
  const int value = static_cast<int>(pid);
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string AsciiPid(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Lock files in a folder of the test's own, beside a pseudo-terminal and a
// link to it: which names and contents make the port held.
TEST(PortLock, OnlyALivingHoldersLockFileHoldsThePort) {
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(pty.slavePath().starts_with("/dev/pts/"));
  const std::string number = pty.slavePath().substr(9);
  test::TempDir folder;
  const std::string link = folder.File("kyt-slot1");
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
  test::Child living(test::Child::Launch{{"sleep", "60"}});
  ASSERT_TRUE(living.started());
  ASSERT_TRUE(test::WaitForProgramName(living.pid(), "sleep"));
  pid_t ended = -1;
  {
    test::Child gone(test::Child::Launch{{"true"}});
    ASSERT_TRUE(gone.started());
    ended = gone.pid();
    ASSERT_TRUE(gone.Wait(10'000).has_value());
  }
  struct Case {
    const char* name;
    std::string file;      // LCK..<file>
    std::string content;
    std::string port;      // the path asked about
    bool held;
  };
  const std::vector<Case> cases = {
      {"AsciiUnderDevName", "pts_" + number, AsciiPid(living.pid()), pty.slavePath(), true},
      {"AsciiUnderLastPart", number, AsciiPid(living.pid()), pty.slavePath(), true},
      {"BinaryInt", "pts_" + number, BinaryPid(living.pid()), pty.slavePath(), true},
      {"ThroughALink", "pts_" + number, AsciiPid(living.pid()), link, true},
      {"UnderTheLinksName", "kyt-slot1", AsciiPid(living.pid()), link, true},
      {"ProcessEnded", "pts_" + number, AsciiPid(ended), pty.slavePath(), false},
      {"ThisProcess", "pts_" + number, AsciiPid(::getpid()), pty.slavePath(), false},
      {"TheProcessThatStartedThisOne", "pts_" + number, AsciiPid(::getppid()), pty.slavePath(), false},
      {"NoNumber", "pts_" + number, "minicom\n", pty.slavePath(), false},
      {"NumberThenText", "pts_" + number, std::to_string(living.pid()) + "x\n", pty.slavePath(), false},
      {"Empty", "pts_" + number, "", pty.slavePath(), false},
      {"Zero", "pts_" + number, AsciiPid(0), pty.slavePath(), false},
      {"AnotherPort", "pts_" + number + "0", AsciiPid(living.pid()), pty.slavePath(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder.File("LCK.." + c.file);
    test::WriteFile(file, c.content);
    const std::optional<PortLockHolder> holder = FindPortLock(c.port, {"/nonexistent", folder.path().string()});
    EXPECT_EQ(holder.has_value(), c.held);
    if (holder && c.held) {
      EXPECT_EQ(holder->pid, living.pid());
      EXPECT_EQ(holder->program, "sleep");
      EXPECT_EQ(holder->lockFile, file);
    }
    std::filesystem::remove(file);
  }
}

// Another user's process lives as much as one's own: the system only
// refuses to signal it. And a short text lock is text, whatever its size:
// "  1\n" is four bytes, as an int is. Looked at by an ordinary user, for
// whom process 1 is another user's.
TEST(PortLock, AnotherUsersLivingProcessAndAShortTextLockHoldThePort) {
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  test::TempDir folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string file = folder.File("LCK..pts_" + pty.slavePath().substr(9));
  for (const std::string& content : {AsciiPid(1), std::string("  1\n")}) {
    SCOPED_TRACE(content);
    test::WriteFile(file, content);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(test::RunAsOrdinaryUser([&] {
                const std::optional<PortLockHolder> holder = FindPortLock(pty.slavePath(), {folder.path().string()});
                return !holder ? 1 : holder->pid != 1 ? 2 : 0;
              }),
              0)
        << "1: not held, 2: held by another process";
  }
}

}  // namespace
}  // namespace kyt::platform

namespace kyt {
namespace {

// The machine's own ports, whatever they are: each a device node with the
// kernel's name, listed in natural order.
TEST(SystemPortSource, ListsDeviceNodesInNaturalOrder) {
  SystemPortSource source;
  const std::vector<PortPair> ports = source.ListPorts();
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].portName, "/dev/" + ports[i].deviceName);
    if (i > 0) {
      EXPECT_FALSE(NaturalLess(ports[i].deviceName, ports[i - 1].deviceName));
    }
  }
}

}  // namespace
}  // namespace kyt
