// The fault matrix: `kytflash upgrade` against kyt-devsim over a real
// pseudo-terminal, one line fault at a time and all together, each with
// several seeds. Every run must end with the image byte-exact on the device,
// or with kytflash's documented exit status and a clear message - and never
// with success reported for an image that did not arrive whole.
//
// The device's own report (--json) shows that each fault was really
// injected, so a run that passes because nothing went wrong does not count.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "support/child_process.h"
#include "support/frames.h"
#include "support/pty.h"
#include "firmware/firmware_image.h"
#include "protocol/frame.h"
#include "support/hex_builder.h"

namespace kyt {
namespace {

using test::Child;

constexpr int kBoundMs = 60'000;  // far above any run here; only a hang reaches it

// A number field of the device's JSON report ("retries":3 or "corrupted":2),
// or -1 when absent.
long JsonNumber(const std::string& json, const std::string& key) {
  const std::regex re("\"" + key + "\":(-?[0-9]+)");
  std::smatch m;
  return std::regex_search(json, m, re) ? std::stol(m[1]) : -1;
}

struct Fault {
  const char* name;
  std::vector<std::string> deviceArgs;
  const char* injected;     // the JSON count that must be above 0, or "" for none
  bool expectNoRetries;     // the host must cope without the device asking again
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class FaultMatrix : public ::testing::Test {
 protected:
  // A firmware image of 32-64 KiB, odd-sized, different for every seed.
  void MakeFirmware(int seed) {
    ASSERT_FALSE(dir.path().empty());
    image = test::PatternBytes(32 * 1024 + 7919 * static_cast<std::size_t>(seed) % (32 * 1024) + 37,
                               static_cast<uint32_t>(seed) + 100);
    hexPath = dir.File("app.hex");
    binPath = dir.File("app.bin");
    test::WriteFile(hexPath, test::HexFile(APP_START_ADDRESS, image, 32));
    test::WriteFile(binPath, std::string(image.begin(), image.end()));
  }

  // Starts the device; returns its terminal's path.
  std::string StartDevice(const std::vector<std::string>& faultArgs, int seed) {
    std::vector<std::string> argv = {KYT_DEVSIM, "--chunk", "1024", "--seed", std::to_string(seed),
                                     "--expect", binPath, "--dump", dir.File("received.bin"),
                                     "--json", "--quiet", "--idle-timeout", "20"};
    argv.insert(argv.end(), faultArgs.begin(), faultArgs.end());
    device = std::make_unique<Child>(Child::Launch{argv, "", dir.File("devsim.err"), {}});
    if (!device->started()) return "";
    return device->ReadLine(10'000).value_or("");
  }

  // Runs kytflash upgrade on `port` to its end.
  int Upgrade(const std::string& port, int timeoutSec = 5) {
    Child c(Child::Launch{{KYTFLASH, "upgrade", hexPath, "--port", port, "--timeout",
                         std::to_string(timeoutSec)},
                        dir.File("kytflash.out"),
                        dir.File("kytflash.err"),
                        {}});
    if (!c.started()) return -1;
    const std::optional<int> status = c.Wait(kBoundMs);
    out = test::ReadFile(dir.File("kytflash.out"));
    err = test::ReadFile(dir.File("kytflash.err"));
    return status.value_or(-2);
  }

  // The device's exit status and its JSON report.
  std::optional<int> FinishDevice() {
    const std::optional<int> status = device->Wait(30'000);
    for (std::optional<std::string> line; (line = device->ReadLine(1000));) {
      if (line->starts_with("{")) report = *line;
    }
    return status;
  }

  // Whatever kytflash says, success must mean the device holds the image.
  void ExpectSuccessMeansByteExact(int hostStatus, std::optional<int> deviceStatus) {
    if (hostStatus != 0) return;
    EXPECT_EQ(deviceStatus, std::optional<int>(0)) << "kytflash reported success for a wrong image\n"
                                                   << test::ReadFile(dir.File("devsim.err"));
    EXPECT_EQ(test::ReadFile(dir.File("received.bin")), std::string(image.begin(), image.end()));
  }

  [[nodiscard]] std::string Context() const {
    return "kytflash stdout:\n" + out + "\nkytflash stderr:\n" + err + "\ndevice:\n" +
           test::ReadFile(dir.File("devsim.err")) + report;
  }

  test::TempDir dir;
  std::vector<uint8_t> image;
  std::string hexPath;
  std::string binPath;
  std::unique_ptr<Child> device;
  std::string out;
  std::string err;
  std::string report;
};

class LineFaults : public FaultMatrix, public ::testing::WithParamInterface<std::tuple<Fault, int>> {};

TEST_P(LineFaults, UpgradeArrivesByteExact) {
  const auto& [fault, seed] = GetParam();
  MakeFirmware(seed);
  const std::string pty = StartDevice(fault.deviceArgs, seed);
  ASSERT_FALSE(pty.empty());

  const int status = Upgrade(pty);
  const std::optional<int> deviceStatus = FinishDevice();
  ExpectSuccessMeansByteExact(status, deviceStatus);
  ASSERT_EQ(status, 0) << Context();
  EXPECT_EQ(deviceStatus, std::optional<int>(0)) << Context();
  EXPECT_TRUE(out.ends_with("] 升级成功\n")) << Context();

  ASSERT_FALSE(report.empty()) << Context();
  EXPECT_EQ(JsonNumber(report, "bad_padding"), 0) << report;
  if (*fault.injected != '\0') {
    EXPECT_GT(JsonNumber(report, fault.injected), 0) << report;
  }
  if (fault.expectNoRetries) {
    // The retry interval is longer than kytflash's silence timeout, so a
    // frame the host lost would have ended the run with status 4; and a
    // repeat answered twice would show as a wrong answer.
    EXPECT_EQ(JsonNumber(report, "retries"), 0) << report;
    EXPECT_EQ(JsonNumber(report, "wrong_answers"), 0) << report;
  }
}

// Faults the host must absorb without any retry get a retry interval (20 s)
// longer than kytflash's timeout (5 s); faults that need the device to ask
// again get a short one.
const std::vector<std::string> kNoRetry = {"--retry-ms", "20000"};
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    FaultMatrix, LineFaults,
    ::testing::Combine(
        ::testing::Values(
            Fault{"NoiseBetweenFrames", With({"--noise", "0.5"}, kNoRetry), "noise_bytes", true},
            Fault{"CorruptedDeviceFrames", {"--corrupt", "0.2", "--retry-ms", "40"}, "corrupted", false},
            Fault{"RepeatedSequence", With({"--repeat", "0.4"}, kNoRetry), "repeated", true},
            Fault{"LostAnswers", {"--drop", "0.2", "--retry-ms", "40"}, "dropped", false},
            Fault{"StrayFeBeforeFrames", With({"--stray-fe", "0.5"}, kNoRetry), "stray_fe", true},
            Fault{"RequestPastTheImageEnd", With({"--past-end", "700"}, kNoRetry), "", true},
            Fault{"AllAtOnce",
                  {"--noise", "0.1", "--corrupt", "0.1", "--repeat", "0.1", "--drop", "0.1", "--stray-fe",
                   "0.1", "--past-end", "33", "--retry-ms", "40"},
                  "", false}),
        ::testing::Values(1, 2, 3)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_seed" + std::to_string(std::get<1>(info.param));
    });

// A device that never takes an answer (every one lost) keeps repeating
// itself - its erase-done report, or its request for the same piece. It is
// not silent, but kytflash must not wait for it forever.
TEST_F(FaultMatrix, DeviceThatNeverTakesAnAnswerEndsWithStatus4) {
  MakeFirmware(1);
  const std::string pty = StartDevice({"--drop", "1", "--retry-ms", "50"}, 1);
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Upgrade(pty, 1), 4) << Context();
  EXPECT_NE(err.find("no progress"), std::string::npos) << Context();
  EXPECT_EQ(out.find("升级成功"), std::string::npos) << Context();
}

// True when the host's bytes hold a frame start with this command.
bool HostSent(const std::vector<uint8_t>& heard, uint8_t command) {
  for (std::size_t i = 0; i + 4 < heard.size(); ++i) {
    if (heard[i] == 0xFE && heard[i + 1] == 0x55 && heard[i + 2] == 0xAA && heard[i + 3] == 0xFD &&
        heard[i + 4] == command) {
      return true;
    }
  }
  return false;
}

// The same, past the erase: a device (played by the test) that takes no
// answer and asks for offset 0 again and again, each time with a new sequence.
TEST_F(FaultMatrix, DeviceAskingForTheSamePieceForeverEndsWithStatus4) {
  MakeFirmware(2);
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  Child host(Child::Launch{{KYTFLASH, "upgrade", hexPath, "--port", pty.slavePath(), "--timeout", "1"},
                         dir.File("kytflash.out"),
                         dir.File("kytflash.err"),
                         {}});
  ASSERT_TRUE(host.started());

  auto send = [&](uint8_t command, uint8_t seq, std::vector<uint8_t> payload) {
    pty.WriteAll(test::FrameOf(command, seq, payload));
  };
  std::vector<uint8_t> heard;
  bool replied = false;
  bool erased = false;
  uint8_t seq = 0;
  std::optional<int> status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(status = host.Wait(0)) && std::chrono::steady_clock::now() < deadline) {
    const std::vector<uint8_t> got = pty.Read(1, 50);
    heard.insert(heard.end(), got.begin(), got.end());
    seq = seq == 0xFE ? 0 : static_cast<uint8_t>(seq + 1);
    if (!replied && HostSent(heard, CMD_CONNECT)) {
      send(CMD_CONNECT, seq, {3, 0, 1, 'V', 3, 2, 1, 'V'});
      replied = true;
    } else if (replied && !erased && HostSent(heard, CMD_START)) {
      send(CMD_STATUS, seq, {static_cast<uint8_t>(STATUS_ERASE_DONE), 0, 0, 0});
      erased = true;
    } else if (erased) {
      send(CMD_DATA, seq, {0, 0, 0, 0, 0, 1, 0, 0});
    }
  }
  if (!status) status = host.Wait(5000);
  out = test::ReadFile(dir.File("kytflash.out"));
  err = test::ReadFile(dir.File("kytflash.err"));
  EXPECT_TRUE(erased) << Context();
  EXPECT_EQ(status, std::optional<int>(4)) << Context();
  EXPECT_NE(err.find("keeps asking for offset 0"), std::string::npos) << Context();
}

// Unplugged mid-transfer: kytflash ends with status 5 and says so; plugged
// in again, a second upgrade completes and the device holds the whole image.
class Unplug : public FaultMatrix, public ::testing::WithParamInterface<int> {};

TEST_P(Unplug, ThenReconnectAndASecondCompleteUpgrade) {
  const int afterBytes = GetParam();
  MakeFirmware(afterBytes % 7 + 1);
  const std::string pty = StartDevice(
      {"--unplug-after", std::to_string(afterBytes), "--replug-ms", "100", "--retry-ms", "20000"}, 1);
  ASSERT_FALSE(pty.empty());

  const int first = Upgrade(pty);
  EXPECT_EQ(first, 5) << Context();
  EXPECT_NE(err.find("unplugged"), std::string::npos) << Context();
  EXPECT_EQ(out.find("升级成功"), std::string::npos) << Context();

  const std::optional<std::string> replugged = device->ReadLine(10'000);
  ASSERT_TRUE(replugged.has_value()) << Context();
  const int second = Upgrade(*replugged);
  const std::optional<int> deviceStatus = FinishDevice();
  ExpectSuccessMeansByteExact(second, deviceStatus);
  EXPECT_EQ(second, 0) << Context();
  EXPECT_EQ(deviceStatus, std::optional<int>(0)) << Context();
  EXPECT_EQ(JsonNumber(report, "unplugs"), 1) << report;
  EXPECT_EQ(JsonNumber(report, "length"), static_cast<long>(image.size())) << report;
}

// Early (inside the first request), mid-way, and near the end.
INSTANTIATE_TEST_SUITE_P(FaultMatrix, Unplug, ::testing::Values(1, 16 * 1024, 31 * 1024),
                         [](const auto& info) { return "After" + std::to_string(info.param) + "Bytes"; });

}  // namespace
}  // namespace kyt
