// A device run driven as every system's device loop drives it: the bytes
// its port received handed in (OnBytes), the loss of the line (OnLinkLost)
// and the passing of time (OnTime), over a link of the test's own that
// carries the frames to and from the emulated device in memory.
#include "cli/device_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "devsim/device_sim.h"
#include "support/frames.h"
#include "support/hex_builder.h"
#include "support/recording_log.h"

namespace kyt::cli {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// What the run writes piles up for the device; an open can be refused as
// the system would refuse it.
class MemoryLink final : public DeviceLink {
 public:
  bool Open(const std::string&, std::string* error) override {
    if (failure != OpenFailure::kNone) {
      if (error) *error = reason;
      return false;
    }
    open = true;
    return true;
  }
  void Close() override { open = false; }
  [[nodiscard]] bool IsOpen() const override { return open; }
  bool Write(std::span<const uint8_t> bytes) override {
    if (!open) return false;
    toDevice.insert(toDevice.end(), bytes.begin(), bytes.end());
    return true;
  }
  [[nodiscard]] OpenFailure openFailure() const override { return failure; }
  [[nodiscard]] const std::string& openError() const override { return reason; }

  bool open = false;
  OpenFailure failure = OpenFailure::kNone;
  std::string reason;
  Bytes toDevice;
};

struct Rig {
  explicit Rig(Mode mode, std::size_t image = 0, Duration timeout = 10s) {
    if (image > 0) this->image = test::ImageOf(test::PatternBytes(image, 3));
    auto owned = std::make_unique<MemoryLink>();
    link = owned.get();
    run = std::make_unique<DeviceRun>(mode, "/dev/ttyACM0", timeout, console, clock, this->image, std::move(owned));
  }

  // Carries bytes both ways, the device's to the run in pieces of `piece`
  // bytes, until `stop` holds or neither side has anything to say.
  template <typename Stop>
  void Carry(std::size_t piece, Stop stop) {
    for (int step = 0; step < 1'000'000 && !stop() && !run->finished(); ++step) {
      now += 100us;
      if (!link->toDevice.empty()) {
        Bytes bytes;
        bytes.swap(link->toDevice);
        device.OnHostBytes(bytes, now, fromDevice);
      } else if (!fromDevice.empty()) {
        const std::size_t n = std::min(piece, fromDevice.size());
        const Bytes bytes(fromDevice.begin(), fromDevice.begin() + static_cast<std::ptrdiff_t>(n));
        fromDevice.erase(fromDevice.begin(), fromDevice.begin() + static_cast<std::ptrdiff_t>(n));
        run->OnBytes(bytes, now);
      } else {
        return;
      }
    }
  }

  test::FixedClock clock;
  Console console{false, false};
  std::shared_ptr<const FirmwareImage> image;
  MemoryLink* link = nullptr;
  std::unique_ptr<DeviceRun> run;
  DeviceSim device;
  Bytes fromDevice;
  SteadyTime now = SteadyTime{} + 1s;
};

// However the system splits what the port received, every byte reaches the
// run in order and the image arrives whole.
class SplitBytes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SplitBytes, UpgradeArrivesWhole) {
  Rig r(Mode::kUpgrade, 10'000);
  r.run->Start(r.now);
  ASSERT_FALSE(r.run->finished()) << r.run->Outcome().message;
  r.Carry(GetParam(), [] { return false; });
  EXPECT_TRUE(r.run->finished());
  EXPECT_EQ(r.run->status(), kExitOk) << r.run->Outcome().message;
  EXPECT_EQ(r.device.Received(), r.image->bytes);
  EXPECT_FALSE(r.link->open);
}

INSTANTIATE_TEST_SUITE_P(Pieces, SplitBytes, ::testing::Values(1, 7, 4096));

TEST(DeviceRunLoop, LostLineEndsTheRunAsUnpluggedAndClosesIt) {
  Rig r(Mode::kUpgrade, 10'000);
  r.run->Start(r.now);
  r.Carry(64, [&] { return r.device.stats().bytesReceived > 0; });
  ASSERT_FALSE(r.run->finished());
  r.run->OnLinkLost("the device hung up the line", r.now);
  EXPECT_TRUE(r.run->finished());
  EXPECT_EQ(r.run->status(), kExitUnplugged);
  EXPECT_EQ(r.run->Outcome().message, "the device on " + r.run->port() + " was unplugged (the device hung up the line)");
  EXPECT_FALSE(r.link->open);
  // What the loop still had in hand changes nothing.
  r.run->OnBytes(Bytes{0xFE, 0x01}, r.now);
  r.run->OnLinkLost("again", r.now);
  EXPECT_EQ(r.run->status(), kExitUnplugged);
}

// The deadline is the start plus --timeout to the clock's tick, and the run
// ends at it exactly, not a tick before, whatever the seconds were and
// wherever the clock stood.
struct DeadlineCase {
  double timeoutSec;
  Duration startedAt;
};
void PrintTo(const DeadlineCase& c, std::ostream* os) {
  *os << "--timeout " << c.timeoutSec << " from " << c.startedAt.count() << " ns";
}
class SilentDevice : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(SilentDevice, EndsAtTheDeadlineAndNotBefore) {
  const DeadlineCase& c = GetParam();
  Rig r(Mode::kConnect, 0, DurationOfSeconds(c.timeoutSec));
  r.now = SteadyTime{} + c.startedAt;
  r.run->Start(r.now);
  ASSERT_FALSE(r.run->finished());
  const SteadyTime deadline = r.run->deadline();
  EXPECT_EQ(deadline, r.now + DurationOfSeconds(c.timeoutSec));
  r.run->OnTime(deadline - Duration(1));
  EXPECT_FALSE(r.run->finished());
  r.run->OnTime(deadline);
  EXPECT_EQ(r.run->status(), kExitSilent);
  EXPECT_EQ(r.run->deadline(), SteadyTime::max());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, SilentDevice,
                         ::testing::Values(DeadlineCase{10, 1s}, DeadlineCase{0.1, 3s + 7ns},
                                           DeadlineCase{1.7, 86'400s + 333'333'333ns},
                                           DeadlineCase{0.000'001, 12'345'678'901ns}));

struct OpenCase {
  const char* name;
  OpenFailure failure;
  const char* reason;
  const char* advice;  // what the message must also say; empty for nothing
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenRefused : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenRefused, SaysWhyAndWhatToDo) {
  const OpenCase& c = GetParam();
  Rig r(Mode::kConnect);
  r.link->failure = c.failure;
  r.link->reason = c.reason;
  r.run->Start(r.now);
  EXPECT_TRUE(r.run->finished());
  EXPECT_EQ(r.run->status(), kExitNoPort);
  const std::string message = r.run->Outcome().message;
  EXPECT_EQ(message.rfind(std::string("cannot open /dev/ttyACM0: ") + c.reason, 0), 0u) << message;
  if (*c.advice != '\0') {
    EXPECT_NE(message.find(c.advice), std::string::npos) << message;
  } else {
    EXPECT_EQ(message, std::string("cannot open /dev/ttyACM0: ") + c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenRefused,
    ::testing::Values(OpenCase{"Permission", OpenFailure::kPermission, "Permission denied", "dialout"},
                      OpenCase{"Busy", OpenFailure::kBusy, "Device or resource busy", "another program"},
                      OpenCase{"BusyHeldByAProgram", OpenFailure::kBusy,
                               "Device or resource busy: held by minicom (pid 4242)",
                               " (close it and try again)"},
                      // The reason says all: try again, and the udev rule.
                      OpenCase{"BusyHeldByModemManager", OpenFailure::kBusy,
                               "Device or resource busy: held by ModemManager (pid 812), which probes "
                               "new ttyACM ports for a few seconds after a plug-in: try again, or set "
                               "ID_MM_DEVICE_IGNORE (70-kyt-upgrader.rules)",
                               ""},
                      OpenCase{"NotFound", OpenFailure::kNotFound, "No such file or directory", ""},
                      OpenCase{"NotSerial", OpenFailure::kNotSerial, "not a serial port", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kyt::cli
