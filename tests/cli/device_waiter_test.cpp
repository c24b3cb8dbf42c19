// kytflash's device loop over a real pseudo-terminal, the test playing a
// device that never answers: what ends a single run's wait (a stop signal,
// the line hanging up, the run's own deadline) ends it in order, whichever
// way the loop waits.
#include "cli/device_loop.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_common.h"
#include "cli/console.h"
#include "platform/serial_port.h"
#include "devsim/device_sim.h"
#include "support/frames.h"
#include "support/hex_builder.h"
#include "support/pty.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace kyt::cli {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

struct Rig {
  // One connect run on the terminal, started: its connect command waits
  // on the far end, unread.
  explicit Rig(Duration timeout) {
    clock.steadyRuns = true;
    runs.push_back(std::make_unique<DeviceRun>(Mode::kConnect, pty.slavePath(), timeout, console, clock,
                                               nullptr, MakeDeviceLink()));
    runs[0]->Start(clock.SteadyNow());
  }

  // Serves until the run ends, a pass is woken by a signal, or 300 passes.
  Wakeup ServeUntilDone() {
    for (int i = 0; i < 300 && !run().finished(); ++i) {
      const Wakeup w = waiter->ServeOnce(runs, std::nullopt);
      if (w.signalled) return w;
    }
    return {};
  }

  DeviceRun& run() { return *runs[0]; }

  test::Pty pty;
  platform::StopSignals stop;
  test::FixedClock clock;
  Console console{false, false};
  std::unique_ptr<DeviceWaiter> waiter = MakeDeviceWaiter(stop, clock, false);
  std::vector<std::unique_ptr<DeviceRun>> runs;
};

// A signal caught while the loop was busy is seen before the bytes that
// came after it: the next pass says so at once, however busy the device.
TEST(DeviceWaiter, SignalCaughtBetweenPassesIsSeenBeforeMoreBytes) {
  Rig r(60s);
  ASSERT_TRUE(r.pty.ok());
  ASSERT_FALSE(r.run().finished()) << r.run().Outcome().message;
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(r.pty.WriteAll(Bytes{0x00, 0x01, 0x02}));
  EXPECT_TRUE(r.waiter->ServeOnce(r.runs, std::nullopt).signalled);
  EXPECT_EQ(r.stop.Take(), SIGTERM);
}

// A signal that comes while the loop waits for a device that says nothing
// wakes the wait, and the run ends with the signal's status.
TEST(DeviceWaiter, SignalWhileWaitingEndsTheRunInOrder) {
  Rig r(60s);
  ASSERT_TRUE(r.pty.ok());
  ASSERT_FALSE(r.run().finished()) << r.run().Outcome().message;
  std::atomic<bool> done{false};
  const pthread_t loop = ::pthread_self();
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = 0; i < 200 && !done; ++i) {
      ::pthread_kill(loop, SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const Wakeup woken = r.ServeUntilDone();
  done = true;
  sender.join();
  ASSERT_TRUE(woken.signalled);
  const int signal = r.stop.Take();
  ASSERT_EQ(signal, SIGINT);
  r.run().Interrupt(signal, r.clock.SteadyNow());
  EXPECT_EQ(r.run().status(), 128 + SIGINT);
  EXPECT_EQ(r.run().Outcome().message, "interrupted by SIGINT");
  EXPECT_FALSE(r.run().link().IsOpen());
}

// The far end hangs up before the loop waits, or while it waits: the run
// ends as unplugged, with the line's reason.
class DeviceWaiterHangUp : public ::testing::TestWithParam<int> {};

TEST_P(DeviceWaiterHangUp, EndsTheRunAsUnplugged) {
  Rig r(60s);
  ASSERT_TRUE(r.pty.ok());
  ASSERT_FALSE(r.run().finished()) << r.run().Outcome().message;
  std::thread device = r.pty.HangUpAfter(GetParam());
  const Wakeup woken = r.ServeUntilDone();
  if (device.joinable()) device.join();
  EXPECT_FALSE(woken.signalled);
  ASSERT_TRUE(r.run().finished());
  EXPECT_EQ(r.run().status(), kExitUnplugged);
  EXPECT_EQ(r.run().Outcome().message, "the device on " + r.run().port() + " was unplugged (the device hung up the line)");
}

INSTANTIATE_TEST_SUITE_P(When, DeviceWaiterHangUp, ::testing::Values(-1, 30),
                         [](const auto& info) { return std::string(info.param < 0 ? "Before" : "While"); });

// A --timeout shorter than the port's bounded read is kept: the run ends at
// its own deadline, not at the end of a read that began before it.
TEST(DeviceWaiter, DeadlineNearerThanTheBoundedReadIsKept) {
  // A tenth of the bound: the run ends well before a read begun past its
  // deadline would, however slowly a loaded machine wakes the loop.
  const Duration timeout = platform::SerialPort::kReadWithin / 10;
  Rig r(timeout);
  ASSERT_TRUE(r.pty.ok());
  ASSERT_FALSE(r.run().finished()) << r.run().Outcome().message;
  EXPECT_FALSE(r.ServeUntilDone().signalled);
  ASSERT_TRUE(r.run().finished());
  EXPECT_EQ(r.run().status(), kExitSilent) << r.run().Outcome().message;
  const double took = r.run().Outcome().seconds;
  EXPECT_GE(took, SecondsOf(timeout));
  EXPECT_LT(took, SecondsOf(platform::SerialPort::kReadWithin)) << "the run waited out a bounded read past its deadline";
}

// Everything the master side holds now, until it has been quiet for
// `quietMs`.
std::size_t DrainMaster(test::Pty& pty, int quietMs) {
  std::size_t total = 0;
  for (;;) {
    pollfd p{pty.master(), POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) return total;
    uint8_t buf[4096];
    const ssize_t n = ::read(pty.master(), buf, sizeof buf);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
}

// Two requests of the largest size at once: the answers do not fit the
// line, and part of them waits for room. Once there is room, the next pass
// sends it, even while the device's bytes wait to be read: the single
// device's bounded read would take those bytes and leave the answer
// waiting, and each request would wait out the read's bound.
TEST(DeviceWaiter, TheRestOfAFrameGoesOutOnceThereIsRoomThoughBytesWait) {
  constexpr uint32_t kChunk = 65'522;
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  platform::StopSignals stop;
  test::FixedClock clock;
  clock.steadyRuns = true;
  Console console{false, false};
  const std::unique_ptr<DeviceWaiter> waiter = MakeDeviceWaiter(stop, clock, false);
  std::vector<std::unique_ptr<DeviceRun>> runs;
  runs.push_back(std::make_unique<DeviceRun>(Mode::kUpgrade, pty.slavePath(), 60s, console, clock,
                                             test::ImageOf(test::PatternBytes(3 * kChunk, 3)), MakeDeviceLink()));
  runs[0]->Start(clock.SteadyNow());
  ASSERT_FALSE(runs[0]->finished()) << runs[0]->Outcome().message;
  DeviceOptions options;
  options.chunk = kChunk;
  options.retryMs = 600'000;
  DeviceSim device(options);

  // Connect, start, erase: carried both ways until the device asks for the
  // first piece; the second is asked for with it.
  for (int pass = 0; pass < 200 && device.stats().requests == 0; ++pass) {
    (void)waiter->ServeOnce(runs, 300ms);
    std::vector<uint8_t> fromHost(4096), out;
    const ssize_t n = ::read(pty.master(), fromHost.data(), fromHost.size());
    if (n > 0) device.OnHostBytes({fromHost.data(), static_cast<std::size_t>(n)}, SteadyTime{}, out);
    if (device.stats().requests > 0) {
      const std::vector<uint8_t> second = test::FrameOf(CMD_DATA, 0x77, test::U32s({kChunk, kChunk}));
      out.insert(out.end(), second.begin(), second.end());
    }
    ASSERT_TRUE(pty.WriteAll(out));
  }
  ASSERT_EQ(device.stats().requests, 1u);
  platform::SerialPort* port = runs[0]->link().serialPort();
  ASSERT_NE(port, nullptr);
  for (int pass = 0; pass < 50 && !port->WantsWrite(); ++pass) (void)waiter->ServeOnce(runs, 300ms);
  ASSERT_TRUE(port->WantsWrite()) << "both answers fitted the line";

  // Room for the rest, and a byte from the device waiting (line noise).
  ASSERT_GT(DrainMaster(pty, 100), 0u);
  ASSERT_TRUE(pty.WriteAll(Bytes{0x00}));
  (void)waiter->ServeOnce(runs, std::nullopt);
  EXPECT_FALSE(pty.Read(1, 2000).empty()) << "the pass read the device and left the rest of the answer waiting";
  EXPECT_FALSE(runs[0]->finished()) << runs[0]->Outcome().message;
}

// The single device waits in its port's bounded read only when nothing but
// the device's bytes can be due meanwhile. Above all not while part of a
// frame waits for room: that read never sees the room come, and each
// 65,522-byte answer would wait out the read's bound.
struct LoneCase {
  const char* name;
  LoneRead read;
  bool mayRead;
};
void PrintTo(const LoneCase& c, std::ostream* os) { *os << c.name; }

class LoneReads : public ::testing::TestWithParam<LoneCase> {};

TEST_P(LoneReads, OnlyWhenNothingElseCanBeDue) {
  EXPECT_EQ(MayReadAlone(GetParam().read), GetParam().mayRead);
}

constexpr Duration kBound = platform::SerialPort::kReadWithin;
// A lone run that may wait in the read; each case below changes one thing.
const LoneRead kIdle{false, true, false, false, std::nullopt, 10s};

LoneRead With(void (*change)(LoneRead&)) {
  LoneRead r = kIdle;
  change(r);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoneReads,
    ::testing::Values(
        LoneCase{"Idle", kIdle, true},
        LoneCase{"PartOfAFrameWaitsToGo", With([](LoneRead& r) { r.wantsWrite = true; }), false},
        LoneCase{"PortEventsWatched", With([](LoneRead& r) { r.portEvents = true; }), false},
        LoneCase{"NoBlockingReader", With([](LoneRead& r) { r.canWaitToRead = false; }), false},
        LoneCase{"SignalPending", With([](LoneRead& r) { r.signalPending = true; }), false},
        LoneCase{"DeadlineWithinTwoBounds", With([](LoneRead& r) { r.untilDeadline = kBound * 3 / 2; }), false},
        LoneCase{"DeadlinePast", With([](LoneRead& r) { r.untilDeadline = -1s; }), false},
        LoneCase{"CallersBoundShort", With([](LoneRead& r) { r.maxWait = kBound * 3 / 2; }), false},
        LoneCase{"CallersBoundLong", With([](LoneRead& r) { r.maxWait = 5s; }), true}),
    [](const auto& info) { return std::string(info.param.name); });

// What the station takes for one plug-in: a device node whose mode, owner
// or times change is the same device; a node made again under the same
// name with the same number and inode (a pseudo-terminal's, given again at
// once) is a new one, through a link or not.
TEST(DeviceWaiterPlugIn, ChangesToTheNodeAreNotANewDeviceANewNodeIs) {
  platform::StopSignals stop;
  const test::FixedClock clock;
  const std::unique_ptr<DeviceWaiter> waiter = MakeDeviceWaiter(stop, clock, true);
  test::TempDir dir;
  const std::string link = dir.File("kyt0");
  auto pty = std::make_unique<test::Pty>();
  ASSERT_TRUE(pty->ok());
  const std::string node = pty->slavePath();
  ASSERT_EQ(::symlink(node.c_str(), link.c_str()), 0);
  const std::optional<PlugIn> first = waiter->PlugInAt(link);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(waiter->PlugInAt(node), first);

  struct stat st {};
  ASSERT_EQ(::stat(node.c_str(), &st), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
  ASSERT_EQ(::chown(node.c_str(), st.st_uid, st.st_gid), 0);  // the same owner: allowed to its owner
  ASSERT_EQ(::utimensat(AT_FDCWD, node.c_str(), nullptr, 0), 0);
  ASSERT_EQ(::chmod(node.c_str(), st.st_mode & 07777), 0);
  EXPECT_EQ(waiter->PlugInAt(link), first) << "a change to the node taken for a new device";

  pty.reset();
  std::unique_ptr<test::Pty> again;
  for (int attempt = 0; attempt < 20 && (!again || again->slavePath() != node); ++attempt) {
    again.reset();
    std::vector<std::unique_ptr<test::Pty>> held;
    if (test::MakePathNextPty(node, &held)) again = std::make_unique<test::Pty>();
  }
  ASSERT_TRUE(again && again->slavePath() == node) << node << " stayed taken by another program";
  ASSERT_EQ(::stat(node.c_str(), &st), 0);
  ASSERT_EQ(st.st_ino, first->node);  // nothing but its making tells it
  const std::optional<PlugIn> second = waiter->PlugInAt(link);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  EXPECT_EQ(waiter->PlugInAt(link), second);
}

}  // namespace
}  // namespace kyt::cli
