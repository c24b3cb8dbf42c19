// The Win32 COM port against the emulated device (see serial_port_test.sh):
// opened through the serial map's name, exclusive, a connect frame out and
// the device's reply back, reads that come back as soon as bytes arrive.
#include "platform/win32/serial_port.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/serial_map.h"
#include "protocol/frame.h"

namespace kyt::platform {
namespace {

std::string DeviceCom() {
  const char* v = std::getenv("KYT_DEVICE_COM");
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

TEST(SerialPort, OpenFailsWithTheSystemsReasonForAMissingPort) {
  SerialPort port;
  std::string error;
  EXPECT_FALSE(port.Open("COM199", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPort, ConnectFrameOutTheDevicesReplyBack) {
  SerialPort port;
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

}  // namespace
}  // namespace kyt::platform
