// The core's serial link over a Windows COM port. A reader thread waits on
// the port and hands what arrives to the owner's thread, where the receiver
// gets every byte in order.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/serial_port.h"
#include "serial/serial_link.h"

namespace kyt {

// Open, Close, Write and TakeReceived belong to the owner's thread.
class Win32SerialLink final : public SerialLink {
 public:
  using ReceiveFn = std::function<void(std::span<const uint8_t>)>;
  using LostFn = std::function<void(const std::string& reason)>;

  // `wake` is called on the reader thread whenever bytes or a loss wait; it
  // must make the owner's thread call TakeReceived soon (post it a message).
  explicit Win32SerialLink(std::function<void()> wake);
  ~Win32SerialLink() override;

  void SetReceiver(ReceiveFn receive) { receive_ = std::move(receive); }
  // The device went away (a read or write failed); the link is closed first.
  void SetLost(LostFn lost) { lost_ = std::move(lost); }

  [[nodiscard]] bool Open(const std::string& portName, std::string* error) override;
  void Close() override;
  [[nodiscard]] bool IsOpen() const override { return port_.IsOpen(); }
  // Writes the whole frame or, failing that, closes the link and reports
  // the loss: a frame cut short cannot be taken back.
  bool Write(std::span<const uint8_t> bytes) override;

  // Passes everything received since the last call to the receiver, then
  // reports a loss if the reader met one. Does nothing while closed.
  void TakeReceived();

 private:
  void ReadLoop();
  void Lose(const std::string& reason);

  std::function<void()> wake_;
  ReceiveFn receive_;
  LostFn lost_;
  platform::SerialPort port_;
  std::thread reader_;
  std::mutex mutex_;  // guards the three below
  std::vector<uint8_t> received_;
  std::string lossReason_;
  bool lossWaiting_ = false;
  std::vector<uint8_t> taking_;  // the owner's copy, kept for its capacity
};

}  // namespace kyt
