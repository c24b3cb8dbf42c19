// kyt-devsim itself, over its pseudo-terminal: a short connect and a
// zero-length upgrade, an unplug, and the link it makes; and on a serial
// device given to it (--tty). Every wait is bounded by a deadline; nothing
// sleeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/frame.h"
#include "protocol/frame_receiver.h"
#include "support/child_process.h"
#include "support/hex_builder.h"
#include "support/pty.h"
#include "support/temp_dir.h"

#ifndef KYT_DEVSIM
#error "KYT_DEVSIM must name the kyt-devsim binary"
#endif

namespace kyt {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds a single wait, not a whole test. Waits for the process to exit use twice this value.
constexpr int kBoundMs = 10000;
constexpr auto kBound = std::chrono::milliseconds(kBoundMs);

// Never returns a negative number, because poll takes a negative timeout as no timeout at all.
// Less than one millisecond left is cut to 0, which makes poll check once and return.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// kyt-devsim with `args`, its standard output on a pipe.
test::Child::Launch Devsim(std::vector<std::string> args) {
  // The path of the program goes first, as argv[0]; the caller passes only the options.
  args.insert(args.begin(), KYT_DEVSIM);
  test::Child::Launch launch;
  launch.argv = std::move(args);
  return launch;
}

// The next line of its standard output; empty at EOF or after the bound.
std::string ReadLine(test::Child& devsim) { return devsim.ReadLine(kBoundMs).value_or(""); }

// Keeps what the receiver hands over, in order of arrival. The tests wait on the sizes of these
// lists, which only grow, so a count once reached stays reached.
struct Recorder : FrameHandler {
  std::vector<uint32_t> statuses;
  std::vector<std::vector<uint8_t>> versions;
  std::vector<std::pair<uint32_t, uint32_t>> requests;  // offset, size
  void HandleDeviceStatus(uint8_t, const uint8_t* payload, uint16_t length) override {
    // A status of another length is not recorded, so a test that counts statuses would then run
    // into its bound.
    if (length == 4) statuses.push_back(GetU32(payload));
  }
  void HandleDataRequest(uint8_t, const uint8_t* payload) override {
    requests.emplace_back(GetU32(payload), GetU32(payload + 4));
  }
  void ReportDeviceVersions(const uint8_t* payload, uint16_t length) override {
    // Copies the bytes, so the record does not depend on the receiver's buffer after this call.
    versions.emplace_back(payload, payload + length);
  }
};

// The host's end of the port.
class Port {
 public:
  explicit Port(const std::string& path) : rx_(rec) {
    // O_NOCTTY keeps the port from becoming the controlling terminal of the test process.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
    termios tio{};
    if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
      // Raw mode is needed for binary frames: with line editing on, input would be held back until
      // a line end, and echo would send the device its own bytes.
      cfmakeraw(&tio);
      tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  // The host on the master of a pseudo-terminal that the test holds.
  explicit Port(test::Pty& line) : rx_(rec), line_(&line), fd_(line.master()) {}
  ~Port() {
    // Closes only a descriptor that this object opened. With line_ set, the master belongs to the
    // test::Pty.
    if (fd_ >= 0 && line_ == nullptr) close(fd_);
  }
  // The assertions return from Write alone, not from the calling test, which goes on and fails at
  // its next wait. A short write counts as a failure and is not continued.
  void Write(std::span<const uint8_t> frame) {
    if (line_ != nullptr) {
      ASSERT_TRUE(line_->WriteAll({frame.begin(), frame.end()}));
      return;
    }
    ASSERT_EQ(write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  // Reads until `done` holds; false on the bound, or when the port vanished
  // (then *gone is set).
  template <typename Pred>
  bool ReadUntil(Pred done, bool* gone = nullptr) {
    // Taken once for the whole call, so bytes that keep arriving without making done true cannot
    // stretch the wait.
    const auto deadline = Clock::now() + kBound;
    while (!done()) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, MsLeft(deadline)) <= 0) return false;
      uint8_t buf[256];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) {  // hung up: EOF or EIO
        if (gone != nullptr) *gone = true;
        return false;
      }
      // One read may hold part of a frame or several frames. The receiver gets the bytes as they
      // come, and done is asked again only after the whole chunk.
      rx_.Receive(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)));
    }
    return true;
  }

  // Must stay declared before rx_: members are built in this order, and rx_ is given rec in both
  // constructors.
  Recorder rec;

 private:
  FrameReceiver rx_;
  test::Pty* line_ = nullptr;
  int fd_ = -1;
};

TEST(DevsimPty, AnswersConnectAndCompletesAnEmptyUpgrade) {
  test::Child devsim(Devsim({"--quiet", "--idle-timeout", "10", "--boot", "B2.3.4", "--app", "0x41050607"}));
  const std::string path = ReadLine(devsim);
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  {
    Port port(path);
    TxFrame tx;
    port.Write(tx.BuildConnect());
    ASSERT_TRUE(port.ReadUntil([&] { return !port.rec.versions.empty(); }));
    // Each version is four bytes, lowest first: B2.3.4 arrives as 04 03 02 and 0x42, the letter B,
    // and 0x41050607 as 07 06 05 41.
    EXPECT_EQ(port.rec.versions[0],
              (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x42, 0x07, 0x06, 0x05, 0x41}));

    // With a length of 0 there is nothing to request, so the erase acknowledgement is followed
    // directly by the final status.
    port.Write(tx.BuildStart(0));
    ASSERT_TRUE(port.ReadUntil([&] { return port.rec.statuses.size() == 3; }));
    port.Write(tx.BuildEraseAck());
    ASSERT_TRUE(port.ReadUntil([&] { return port.rec.statuses.size() == 4; }));
    EXPECT_EQ(port.rec.statuses, (std::vector<uint32_t>{STATUS_ERASING, STATUS_ERASING,
                                                        STATUS_ERASE_DONE, STATUS_UPGRADE_DONE}));
  }
  EXPECT_EQ(devsim.Wait(2 * kBoundMs), std::optional<int>(0));
}

TEST(DevsimPty, UnplugMakesThePortVanishAndFails) {
  test::TempDir dir;
  const std::filesystem::path link = dir.path() / "kyt-devsim";
  test::Child devsim(Devsim({"--quiet", "--idle-timeout", "10", "--unplug-after", "0", "--link", link.string()}));
  const std::string path = ReadLine(devsim);
  ASSERT_FALSE(path.empty());
  // The line printed is the path of the terminal itself even when a link is asked for, and the
  // link points to it.
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);
  {
    Port port(link.string());
    TxFrame tx;
    port.Write(tx.BuildStart(1000));
    ASSERT_TRUE(port.ReadUntil([&] { return port.rec.statuses.size() == 3; }));
    port.Write(tx.BuildEraseAck());
    bool gone = false;
    // This predicate never holds, so the call can end only by the bound or by the port vanishing.
    // gone tells the two apart.
    EXPECT_FALSE(port.ReadUntil([] { return false; }, &gone));
    EXPECT_TRUE(gone);
  }
  EXPECT_EQ(devsim.Wait(2 * kBoundMs), std::optional<int>(2));
  // symlink_status looks at the link itself. Following it would report a dangling link as absent,
  // and a link left behind would go unnoticed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// A stop signal ends the run in order, whether a host is on the line or
// not: the link goes, what came is dumped, and the summary says why.
struct StopCase {
  const char* name;
  int signal;
};
class DevsimStopped : public ::testing::TestWithParam<StopCase> {};

TEST_P(DevsimStopped, EndsTheRunInOrder) {
  test::TempDir dir;
  const std::filesystem::path link = dir.path() / "kyt-devsim";
  const std::filesystem::path dump = dir.path() / "received.bin";
  test::Child devsim(Devsim({"--quiet", "--json", "--idle-timeout", "30", "--link", link.string(),
                             "--dump", dump.string()}));
  const std::string path = ReadLine(devsim);
  ASSERT_FALSE(path.empty());
  Port port(link.string());
  TxFrame tx;
  port.Write(tx.BuildConnect());
  ASSERT_TRUE(port.ReadUntil([&] { return !port.rec.versions.empty(); }));
  ASSERT_EQ(::kill(devsim.pid(), GetParam().signal), 0);
  EXPECT_EQ(devsim.Wait(2 * kBoundMs), std::optional<int>(2));
  const std::string summary = ReadLine(devsim);
  EXPECT_NE(summary.find("\"reason\":\"stopped by a signal\""), std::string::npos) << summary;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_TRUE(std::filesystem::exists(dump));
}

INSTANTIATE_TEST_SUITE_P(Signals, DevsimStopped,
                         ::testing::Values(StopCase{"SIGINT", SIGINT}, StopCase{"SIGTERM", SIGTERM},
                                           StopCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DevsimPty, RefusesToReplaceAFileWithItsLink) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "kyt-devsim";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  test::Child devsim(Devsim({"--quiet", "--link", file.string()}));
  EXPECT_EQ(devsim.Wait(2 * kBoundMs), std::optional<int>(4));
  // A link to a terminal in its place would not count as a regular file, so this shows that the
  // file was left alone.
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

// The serial device of these tests: the slave of a pseudo-terminal whose
// master the test holds, playing the host. kyt-devsim serves on it as on
// the device side of a USB gadget or one end of a null-modem pair.
TEST(DevsimTty, ServesAWholeUpgradeOnAGivenSerialDevice) {
  test::TempDir dir;
  test::Pty line;
  ASSERT_TRUE(line.ok());
  {  // whatever the line was set to before, kyt-devsim makes it raw
    termios tio{};
    ASSERT_EQ(tcgetattr(line.master(), &tio), 0);
    // Sets the opposite of what is checked below, so the later checks cannot pass on settings the
    // line already had.
    tio.c_lflag |= ICANON | ECHO;
    tio.c_oflag |= OPOST;
    cfsetospeed(&tio, B9600);
    ASSERT_EQ(tcsetattr(line.master(), TCSANOW, &tio), 0);
  }
  const std::vector<uint8_t> image = test::PatternBytes(1000, 7);
  test::WriteFile(dir.File("expect.bin"), std::string(image.begin(), image.end()));
  test::Child devsim(Devsim({"--quiet", "--idle-timeout", "10", "--chunk", "256", "--tty",
                             line.slavePath(), "--expect", dir.File("expect.bin"), "--dump",
                             dir.File("dump.bin")}));
  // Waiting for this line comes before the settings are read, which gives kyt-devsim time to open
  // and set up the device.
  ASSERT_EQ(ReadLine(devsim), line.slavePath());

  // The master reads the settings of the slave: raw, 115200 8N1.
  termios tio{};
  ASSERT_EQ(tcgetattr(line.master(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  // The mask covers size, parity, stop bits and hardware flow control. CS8 alone in the result
  // means 8 data bits, no parity, one stop bit and no flow control.
  EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);

  Port port(line);
  TxFrame tx;
  port.Write(tx.BuildConnect());
  ASSERT_TRUE(port.ReadUntil([&] { return !port.rec.versions.empty(); }));
  port.Write(tx.BuildStart(static_cast<uint32_t>(image.size())));
  ASSERT_TRUE(port.ReadUntil([&] { return port.rec.statuses.size() == 3; }));
  port.Write(tx.BuildEraseAck());
  // Index of the first request not answered yet. Requests are only appended, so each is answered
  // once and in order, even when one read brings several.
  std::size_t answered = 0;
  while (port.rec.statuses.size() < 4) {
    // Waits for a request or for the fourth status. Waiting for requests alone would run into the
    // bound after the last piece.
    ASSERT_TRUE(port.ReadUntil([&] {
      return port.rec.requests.size() > answered || port.rec.statuses.size() == 4;
    }));
    for (; answered < port.rec.requests.size(); ++answered) {
      const auto [offset, size] = port.rec.requests[answered];
      // Keeps copy_n inside the image. The sum is taken as std::size_t, so that on a 64-bit build
      // two 32-bit values cannot wrap around and pass.
      ASSERT_LE(std::size_t{offset} + size, image.size());
      port.Write(tx.BuildData(offset, size, [&](uint8_t* out) {
        std::copy_n(image.begin() + offset, size, out);
      }));
    }
  }
  EXPECT_EQ(port.rec.statuses.back(), STATUS_UPGRADE_DONE);
  // 1000 = 3 * 256 + 232. The exact count also shows that no piece was asked for twice.
  EXPECT_EQ(port.rec.requests.size(), 4u);  // 256, 256, 256, 232
  EXPECT_EQ(devsim.Wait(2 * kBoundMs), std::optional<int>(0));
  EXPECT_EQ(test::ReadBytes(dir.File("dump.bin")), image);
}

// A host that went before may have left frames in the line: kyt-devsim
// drops them before it serves, so a stale start frame makes it erase
// nothing, and the first thing it sends is the answer to the new host.
TEST(DevsimTty, WhatAnEarlierHostLeftInTheLineIsDropped) {
  test::Pty line;
  ASSERT_TRUE(line.ok());
  {  // raw already, so that nothing is echoed or held for a line end
    termios tio{};
    ASSERT_EQ(tcgetattr(line.master(), &tio), 0);
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(line.master(), TCSANOW, &tio), 0);
  }
  TxFrame tx;
  const std::span<const uint8_t> stale = tx.BuildStart(1000);
  ASSERT_TRUE(line.WriteAll({stale.begin(), stale.end()}));
  test::Child devsim(Devsim({"--quiet", "--idle-timeout", "10", "--tty", line.slavePath()}));
  ASSERT_EQ(ReadLine(devsim), line.slavePath());

  Port port(line);
  port.Write(tx.BuildConnect());
  ASSERT_TRUE(port.ReadUntil([&] { return !port.rec.versions.empty(); }));
  // Frames come in the order the device handled what it read: a stale
  // start would have been answered before this connect.
  EXPECT_TRUE(port.rec.statuses.empty());
  EXPECT_EQ(port.rec.versions.size(), 1u);
}

// One device per line: a second kyt-devsim on it is refused.
TEST(DevsimTty, SecondDeviceOnTheSameLineIsRefused) {
  test::TempDir dir;
  test::Pty line;
  ASSERT_TRUE(line.ok());
  test::Child first(Devsim({"--quiet", "--idle-timeout", "10", "--tty", line.slavePath()}));
  // The second device is started only after this line, when the first already serves on the
  // terminal.
  ASSERT_EQ(ReadLine(first), line.slavePath());
  test::Child::Launch launch = Devsim({"--quiet", "--tty", line.slavePath()});
  launch.stderrFile = dir.File("err");
  test::Child second(launch);
  EXPECT_EQ(second.Wait(2 * kBoundMs), std::optional<int>(4));
  EXPECT_NE(test::ReadFile(dir.File("err")).find(line.slavePath() + " is busy"), std::string::npos);
}

// The host goes away for good (a USB gadget unbound): the line hangs up,
// and the upgrade did not complete.
TEST(DevsimTty, LineThatHangsUpEndsTheRunIncomplete) {
  test::Pty line;
  ASSERT_TRUE(line.ok());
  test::Child devsim(Devsim({"--quiet", "--idle-timeout", "10", "--tty", line.slavePath()}));
  ASSERT_EQ(ReadLine(devsim), line.slavePath());
  // Closing the master hangs up the slave. It is done after the path was read, so kyt-devsim is
  // already running on the line.
  line.CloseMaster();
  EXPECT_EQ(devsim.Wait(2 * kBoundMs), std::optional<int>(2));
}

// says is only a part of the expected error text, while status must match exactly.
struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* says;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class DevsimTtyRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DevsimTtyRefused, SaysWhyAndServesNothing) {
  const RefusedCase& c = GetParam();
  test::TempDir dir;
  test::Child::Launch launch = Devsim(c.args);
  launch.stderrFile = dir.File("err");
  test::Child devsim(launch);
  EXPECT_EQ(devsim.Wait(2 * kBoundMs), std::optional<int>(c.status));
  // Read after the process has ended, so the file holds all it wrote.
  const std::string err = test::ReadFile(dir.File("err"));
  EXPECT_NE(err.find(c.says), std::string::npos) << err;
}

// Status 1 stands for options that cannot go together with --tty, status 4 for a path that cannot
// be opened or is not a terminal.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevsimTtyRefused,
    ::testing::Values(
        RefusedCase{"UnplugNeedsAPty", {"--tty", "/dev/tty", "--unplug-after", "10"}, 1,
                    "--unplug-after needs a pseudo-terminal"},
        RefusedCase{"LinkNeedsAPty", {"--tty", "/dev/tty", "--link", "/tmp/kyt-x"}, 1,
                    "--link needs a pseudo-terminal"},
        RefusedCase{"NotATerminal", {"--tty", "/dev/null"}, 4, "/dev/null is not a serial port"},
        RefusedCase{"RegularFile", {"--tty", "/proc/version"}, 4, "is not a serial port"},
        RefusedCase{"Missing", {"--tty", "/dev/does-not-exist-kyt"}, 4,
                    "cannot open /dev/does-not-exist-kyt: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// --parent names the process that started kyt-devsim; any other living
// process is a mistake on the command line, said as such.
TEST(DevsimPty, ParentThatDidNotStartItIsAUsageError) {
  test::TempDir dir;
  const pid_t notTheParent = ::getppid();  // this test's parent lives and did not start kyt-devsim
  test::Child::Launch launch = Devsim({"--quiet", "--parent", std::to_string(notTheParent)});
  const test::RunResult r = test::Run(launch, dir, 2 * kBoundMs);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("kyt-devsim: --parent " + std::to_string(notTheParent) + ": process " +
                       std::to_string(notTheParent) + " did not start kyt-devsim (process " +
                       std::to_string(::getpid()) + " did)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;  // no terminal was made
}

// An option's value echoed in a usage error is outside text: it can neither
// drive the terminal nor forge a line of output.
TEST(DevsimPty, EchoedOptionValuesAreEscaped) {
  test::TempDir dir;
  const std::string hostile = "x\x1b[2J\nkyt-devsim: upgrade ok\r";
  const std::string escaped = "x\\x1b[2J\\nkyt-devsim: upgrade ok\\r";
  const std::vector<std::vector<std::string>> cases = {
      {"--chunk", hostile}, {"--chunk=" + hostile}, {"--" + hostile}, {hostile}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const test::RunResult r = test::Run(Devsim(args), dir, 2 * kBoundMs);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(escaped), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\nkyt-devsim: upgrade ok"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kyt
