// The Win32 COM port and the COM stream over it against the emulated device
// (see serial_port_test.sh): opened through the serial map's name,
// exclusive, a connect frame out and the device's reply back, reads that
// come back as soon as bytes arrive; the stream's write policy against a
// device that takes nothing.
#include "platform/win32/com_port.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/com_stream.h"
#include "platform/port_events.h"
#include "platform/serial_port.h"
#include "platform/waiter.h"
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
  EXPECT_EQ(WaitForAny(events, 200), kWaitTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
  for (const std::size_t set : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{69}}) {
    ::SetEvent(events[set]);
    before = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForAny(events, 10000), static_cast<std::ptrdiff_t>(set));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << set;
    EXPECT_FALSE(IsSignalled(events[set])) << set;  // the wait took it
  }
  EXPECT_FALSE(IsSignalled(nullptr));
  ::SetEvent(events[1]);
  EXPECT_TRUE(IsSignalled(events[1]));
  EXPECT_FALSE(IsSignalled(events[1]));  // an auto-reset event is reset by the look
  for (void* e : events) {
    if (e != nullptr) ::CloseHandle(e);
  }
}

// ----- The platform's contracts on Windows: waiter, serial port, port events -----

Waitable AsWaitable(void* handle) { return reinterpret_cast<Waitable>(handle); }

// Auto-reset events, as the COM streams' news: every one set wakes the same
// wait, though looking at one resets it; what is not asked for never wakes.
TEST(Waiter, EveryEventSetIsSeenOnceBeyondTheSystemsSixtyFour) {
  std::vector<void*> events;
  for (int i = 0; i < 70; ++i) events.push_back(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Waiter waiter;
  struct Case {
    std::vector<std::size_t> set;
  };
  for (const Case& c : {Case{{3}}, Case{{0, 69}}, Case{{5, 64, 65}}, Case{{68}}}) {
    waiter.Clear();
    for (void* e : events) waiter.Add(AsWaitable(e), true);
    const std::size_t none = waiter.Add(kNoWaitable, true);
    const std::size_t unasked = waiter.Add(AsWaitable(events[1]), false);
    for (std::size_t i : c.set) ::SetEvent(events[i]);
    EXPECT_EQ(waiter.Wait(5000), static_cast<int>(c.set.size())) << c.set.front();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const bool set = std::find(c.set.begin(), c.set.end(), i) != c.set.end();
      EXPECT_EQ(waiter.Woke(i), set) << i;
      EXPECT_EQ(waiter.ReadableOrGone(i), set) << i;
      EXPECT_FALSE(waiter.Writable(i)) << i;
    }
    EXPECT_FALSE(waiter.Woke(none));
    EXPECT_FALSE(waiter.Woke(unasked));
    // Each was taken by the pass that saw it: the next wait finds nothing.
    EXPECT_EQ(waiter.Wait(50), 0);
    EXPECT_FALSE(waiter.Woke(c.set.front()));
  }
  for (void* e : events) ::CloseHandle(e);
}

TEST(Waiter, NothingToWaitOnSleepsTheTimeOut) {
  Waiter waiter;
  waiter.Add(kNoWaitable, true);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter.Wait(100), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(80));
}

// Waits on the port's waitable and reads until `done` or `seconds` pass;
// false when the line was lost.
bool ReadUntil(SerialPort& port, std::vector<uint8_t>* bytes, const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  Waiter waiter;
  std::array<uint8_t, 16> buffer{};  // small: a reply comes in several reads
  while (!done() && std::chrono::steady_clock::now() < until) {
    waiter.Clear();
    const std::size_t at = waiter.Add(port.waitable(), true, port.WantsWrite());
    if (waiter.Wait(100) <= 0 || !waiter.ReadableOrGone(at)) continue;
    for (;;) {
      const std::ptrdiff_t n = port.Read(buffer);
      if (n < 0) return false;
      bytes->insert(bytes->end(), buffer.begin(), buffer.begin() + n);
      if (n < static_cast<std::ptrdiff_t>(buffer.size())) break;
    }
  }
  return done();
}

TEST(SerialPort, AFrameGoesOutAndTheReplyIsReadWhenTheWaiterWakes) {
  SerialPort port;
  EXPECT_EQ(port.waitable(), kNoWaitable);
  std::string error;
  ASSERT_TRUE(port.Open(DeviceCom(), &error)) << error;
  EXPECT_EQ(port.openFailure(), OpenFailure::kNone);
  EXPECT_NE(port.waitable(), kNoWaitable);
  EXPECT_FALSE(port.WantsWrite());
  TxFrame tx;
  EXPECT_EQ(port.Write(tx.BuildConnect()), SerialPort::WriteResult::kSent);
  std::vector<uint8_t> reply;
  ASSERT_TRUE(ReadUntil(port, &reply, [&] { return reply.size() >= FRAME_HEADER_SIZE + 2; }, 10))
      << port.lossReason();
  EXPECT_EQ(reply[0], 0xFE);
  EXPECT_EQ(reply[3], 0xFD);
  EXPECT_EQ(reply[4], CMD_CONNECT);
  EXPECT_TRUE(port.lossReason().empty());
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.waitable(), kNoWaitable);
  EXPECT_EQ(port.Write(tx.BuildConnect()), SerialPort::WriteResult::kRefused);
  uint8_t byte = 0;
  EXPECT_EQ(port.Read({&byte, 1}), 0);
}

TEST(SerialPort, OpenFailuresSayWhatKind) {
  SerialPort port;
  std::string error;
  EXPECT_FALSE(port.Open("COM199", &error));
  EXPECT_EQ(port.openFailure(), OpenFailure::kNotFound);
  EXPECT_EQ(port.openError(), error);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(port.IsOpen());
}

// A line that takes nothing: frames are refused once the queue is full, and
// the port stays open (the run's silence watch gives up on such a device).
TEST(SerialPort, ALineThatTakesNothingRefusesFramesAndStaysOpen) {
  SerialPort port;
  std::string error;
  ASSERT_TRUE(port.Open(StuckCom(), &error)) << error;
  const std::vector<uint8_t> frame(4096, 0x55);
  SerialPort::WriteResult result = SerialPort::WriteResult::kSent;
  for (int i = 0; i < 4096 && result == SerialPort::WriteResult::kSent; ++i) result = port.Write(frame);
  EXPECT_EQ(result, SerialPort::WriteResult::kRefused);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(port.lossReason().empty());
  EXPECT_TRUE(port.Flush());
  port.Close();
}

// The serial map's changes: one event per change, with no action and no
// device, and none before the next change.
TEST(PortEvents, AChangeOfTheSerialMapIsOneEvent) {
  PortEvents events;
  ASSERT_TRUE(events.valid());
  EXPECT_FALSE(events.Read().has_value());
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t name[] = L"\\Device\\KytPortEventsTest";
  const wchar_t data[] = L"COM98";
  ASSERT_EQ(::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data),
            ERROR_SUCCESS);
  Waiter waiter;
  const std::size_t at = waiter.Add(events.waitable(), true);
  EXPECT_EQ(waiter.Wait(5000), 1);
  EXPECT_TRUE(waiter.Woke(at));
  const std::optional<PortEvent> e = events.Read();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->action, "");
  EXPECT_EQ(e->device, 0u);
  EXPECT_GT(e->sequence, 0u);
  EXPECT_FALSE(events.Read().has_value());
  ::RegDeleteValueW(key, name);
  ::RegCloseKey(key);
  // The removal is the next change (the event stays set until Read).
  EXPECT_EQ(waiter.Wait(5000), 1);
  EXPECT_TRUE(events.Read().has_value());
}

}  // namespace
}  // namespace kyt::platform
