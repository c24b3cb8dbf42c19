// kytflash's device loop over a real pseudo-terminal, the test playing a
// device that never answers: what ends a single run's wait (a stop signal,
// the line hanging up, the run's own deadline) ends it in order, whichever
// way the loop waits.
#include "cli/device_loop.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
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
#include "support/pty.h"
#include "support/recording_log.h"

namespace kyt::cli {
namespace {

using Bytes = std::vector<uint8_t>;

struct Rig {
  // One connect run on the terminal, started: its connect command waits
  // on the far end, unread.
  explicit Rig(double timeoutSec) {
    runs.push_back(std::make_unique<DeviceRun>(Mode::kConnect, pty.slavePath(), timeoutSec, console, clock,
                                               nullptr, MakeDeviceLink()));
    runs[0]->Start(Now());
  }

  // Serves until the run ends, a pass is woken by a signal, or 300 passes.
  Wakeup ServeUntilDone() {
    for (int i = 0; i < 300 && !run().finished(); ++i) {
      const Wakeup w = waiter->ServeOnce(runs, -1);
      if (w.signalled) return w;
    }
    return {};
  }

  DeviceRun& run() { return *runs[0]; }

  test::Pty pty;
  StopSignals stop;
  test::FixedClock clock;
  Console console{false, false};
  std::unique_ptr<DeviceWaiter> waiter = MakeDeviceWaiter(stop, false);
  std::vector<std::unique_ptr<DeviceRun>> runs;
};

// A signal caught while the loop was busy is seen before the bytes that
// came after it: the next pass says so at once, however busy the device.
TEST(DeviceWaiter, SignalCaughtBetweenPassesIsSeenBeforeMoreBytes) {
  Rig r(60);
  ASSERT_TRUE(r.pty.ok());
  ASSERT_FALSE(r.run().finished()) << r.run().Outcome().message;
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(r.pty.WriteAll(Bytes{0x00, 0x01, 0x02}));
  EXPECT_TRUE(r.waiter->ServeOnce(r.runs, -1).signalled);
  EXPECT_EQ(r.stop.Take(), SIGTERM);
}

// A signal that comes while the loop waits for a device that says nothing
// wakes the wait, and the run ends with the signal's status.
TEST(DeviceWaiter, SignalWhileWaitingEndsTheRunInOrder) {
  Rig r(60);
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
  r.run().Interrupt(signal, Now());
  EXPECT_EQ(r.run().status(), 128 + SIGINT);
  EXPECT_EQ(r.run().Outcome().message, "interrupted by SIGINT");
  EXPECT_FALSE(r.run().link().IsOpen());
}

// The far end hangs up before the loop waits, or while it waits: the run
// ends as unplugged, with the line's reason.
class DeviceWaiterHangUp : public ::testing::TestWithParam<int> {};

TEST_P(DeviceWaiterHangUp, EndsTheRunAsUnplugged) {
  Rig r(60);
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
  const double timeout = platform::SerialPort::kReadWithinSec / 10;
  Rig r(timeout);
  ASSERT_TRUE(r.pty.ok());
  ASSERT_FALSE(r.run().finished()) << r.run().Outcome().message;
  EXPECT_FALSE(r.ServeUntilDone().signalled);
  ASSERT_TRUE(r.run().finished());
  EXPECT_EQ(r.run().status(), kExitSilent) << r.run().Outcome().message;
  const double took = r.run().Outcome().seconds;
  EXPECT_GE(took, timeout);
  EXPECT_LT(took, platform::SerialPort::kReadWithinSec) << "the run waited out a bounded read past its deadline";
}

}  // namespace
}  // namespace kyt::cli
