// The Win32 COM port and the COM stream over it against the emulated device
// (see serial_port_test.sh): opened through the serial map's name,
// exclusive, a connect frame out and the device's reply back, reads that
// come back as soon as bytes arrive; the stream's write policy against a
// device that takes nothing.
#include "platform/win32/com_port.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_stream.h"
#include "platform/win32/serial_map.h"
#include "platform/win32/wait.h"
#include "protocol/frame.h"

namespace kyt::platform {
namespace {

std::string DeviceCom() {
  const char* v = std::getenv("KYT_DEVICE_COM");
  return v != nullptr ? v : "";
}

// A device whose process is stopped: its line takes nothing.
std::string StuckCom() {
  const char* v = std::getenv("KYT_STUCK_COM");
  return v != nullptr ? v : "";
}

TEST(ComDevicePath, ComPortsGoThroughTheDeviceNamespace) {
  EXPECT_EQ(ComDevicePath("COM3"), L"\\\\.\\COM3");
  EXPECT_EQ(ComDevicePath("COM10"), L"\\\\.\\COM10");
  EXPECT_EQ(ComDevicePath("COM"), L"COM");
  EXPECT_EQ(ComDevicePath("COM1x"), L"COM1x");
}

TEST(SerialMap, ListsTheDeviceAsTheRegistryHoldsIt) {
  bool found = false;
  for (const SerialMapEntry& e : ReadSerialMap()) {
    if (e.deviceName == "\\Device\\USBSER000") {
      EXPECT_EQ(e.portName, DeviceCom());
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(ComPort, OpenFailsWithTheSystemsReasonForAMissingPort) {
  ComPort port;
  std::string error;
  EXPECT_FALSE(port.Open("COM199", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(port.IsOpen());
}

TEST(ComPort, ConnectFrameOutTheDevicesReplyBack) {
  ComPort port;
  std::string error;
  ASSERT_TRUE(port.Open(DeviceCom(), &error)) << error;

  // Nothing sent yet, nothing comes: the read waits its time and ends empty.
  uint8_t buffer[256];
  EXPECT_EQ(port.Read(buffer, 100, &error), 0) << error;

  TxFrame tx;
  ASSERT_TRUE(port.Write(tx.BuildConnect(), 2000, &error)) << error;
  std::vector<uint8_t> reply;
  const auto start = std::chrono::steady_clock::now();
  while (reply.size() < FRAME_HEADER_SIZE + 2 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    const std::ptrdiff_t n = port.Read(buffer, 1000, &error);
    ASSERT_GE(n, 0) << error;
    reply.insert(reply.end(), buffer, buffer + n);
  }
  ASSERT_GE(reply.size(), 4u);
  EXPECT_EQ(reply[0], 0xFE);
  EXPECT_EQ(reply[1], 0x55);
  EXPECT_EQ(reply[2], 0xAA);
  EXPECT_EQ(reply[3], 0xFD);
  EXPECT_EQ(reply[4], CMD_CONNECT);

  // A read waiting in one thread ends at once when another cancels it.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    port.CancelRead();
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Read(buffer, 10000, &error), 0);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

// ----- The COM stream: the port read and written by threads of its own -----

// Waits up to `seconds` on the stream's news event until `done`.
bool TakeUntil(ComStream& stream, std::vector<uint8_t>* bytes, const std::function<bool()>& done,
               double seconds, std::string* lossReason) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (stream.Take(bytes, lossReason)) return false;
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    void* news = stream.newsEvent();
    WaitForAny({&news, 1}, 100);
  }
}

// (A port another program holds, kBusy, is not among them: wine opens a COM
// port twice.)
TEST(ComStream, OpenFailuresSayWhatKind) {
  std::string error;
  const struct {
    std::string name;
    ComStream::OpenFailure kind;
  } cases[] = {
      {"COM199", ComStream::OpenFailure::kNotFound},
      {"NUL", ComStream::OpenFailure::kNotSerial},
  };
  for (const auto& c : cases) {
    ComStream stream;
    error.clear();
    EXPECT_FALSE(stream.Open(c.name, &error)) << c.name;
    EXPECT_EQ(stream.openFailure(), c.kind) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(stream.openError(), error) << c.name;
    EXPECT_FALSE(stream.IsOpen()) << c.name;
  }
  ComStream stream;
  EXPECT_TRUE(stream.Open(DeviceCom(), &error)) << error;
  EXPECT_EQ(stream.openFailure(), ComStream::OpenFailure::kNone);
}

TEST(ComStream, AFrameGoesOutAndTheReplyWakesTheOwner) {
  std::atomic<int> wakes{0};
  ComStream stream([&] { ++wakes; });
  std::string error;
  ASSERT_TRUE(stream.Open(DeviceCom(), &error)) << error;
  TxFrame tx;
  EXPECT_TRUE(stream.Write(tx.BuildConnect()));
  std::vector<uint8_t> reply;
  std::string loss;
  ASSERT_TRUE(TakeUntil(stream, &reply, [&] { return reply.size() >= FRAME_HEADER_SIZE + 2; }, 10, &loss))
      << loss;
  EXPECT_EQ(reply[0], 0xFE);
  EXPECT_EQ(reply[3], 0xFD);
  EXPECT_EQ(reply[4], CMD_CONNECT);
  // The wake comes just after the bytes are there to take.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (wakes.load() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(wakes.load(), 0);
  // Closed: nothing more is taken or sent.
  stream.Close();
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_FALSE(stream.Write(tx.BuildConnect()));
}

// A device that takes nothing (its process stopped, see serial_port_test.sh):
// frames queue up to the bound, never holding up the writer's caller; the
// next is refused while the line stays open, as on every other system (the
// run's silence watch, not the stream, gives up on such a device); Close then
// ends the write under way at once.
TEST(ComStream, ALineThatTakesNothingRefusesFramesOnceTheQueueIsFull) {
  std::atomic<int> wakes{0};
  ComStream stream([&] { ++wakes; });
  std::string error;
  ASSERT_TRUE(stream.Open(StuckCom(), &error)) << error;
  const std::vector<uint8_t> frame(4096, 0x55);
  std::chrono::steady_clock::duration longest{};
  int queued = 0;
  bool refused = false;
  // Far more than the line and the queue hold together.
  for (int i = 0; i < 4096 && !refused; ++i) {
    const auto before = std::chrono::steady_clock::now();
    refused = !stream.Write(frame);
    longest = std::max(longest, std::chrono::steady_clock::now() - before);
    if (!refused) ++queued;
  }
  ASSERT_TRUE(refused) << queued << " frames all queued";
  EXPECT_LT(longest, std::chrono::milliseconds(500));
  std::vector<uint8_t> bytes;
  std::string reason;
  EXPECT_FALSE(stream.Take(&bytes, &reason)) << reason;
  EXPECT_TRUE(stream.IsOpen());
  EXPECT_FALSE(stream.Write(frame));  // still full: refused again
  const auto before = std::chrono::steady_clock::now();
  stream.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

TEST(WaitForAny, EndsWhenAnyEventIsSetOrTheTimeIsOver) {
  // More events than the system waits on at once: the last one set counts too.
  std::vector<void*> events;
  for (int i = 0; i < 70; ++i) events.push_back(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  events.push_back(nullptr);  // passed over
  auto before = std::chrono::steady_clock::now();
  WaitForAny(events, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
  for (const std::size_t set : {std::size_t{0}, std::size_t{69}}) {
    ::SetEvent(events[set]);
    before = std::chrono::steady_clock::now();
    WaitForAny(events, 10000);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << set;
    ::ResetEvent(events[set]);
  }
  EXPECT_FALSE(IsSignalled(nullptr));
  ::SetEvent(events[1]);
  EXPECT_TRUE(IsSignalled(events[1]));
  EXPECT_FALSE(IsSignalled(events[1]));  // an auto-reset event is reset by the look
  for (void* e : events) {
    if (e != nullptr) ::CloseHandle(e);
  }
}

}  // namespace
}  // namespace kyt::platform
