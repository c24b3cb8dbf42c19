// A run's COM port on Windows. A reader thread waits on the port and a
// writer thread sends frames, so that the device loop itself never waits on
// a port: it is woken (an event) when bytes or a loss wait, and takes them.
// Writing never waits either: a frame is taken whole or not at all, queued
// behind those still going out up to the port's own transmit buffer
// (10,240 bytes, a frame of any size when none waits); a frame past that is
// refused (reported unsent), so nothing piles up behind a device that takes
// nothing.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/device_link.h"
#include "platform/win32/serial_port.h"

namespace kyt::cli {

class ComLink final : public DeviceLink {
 public:
  // `wake` (an event) is set whenever bytes or a loss wait to be taken.
  explicit ComLink(HANDLE wake) : wake_(wake) {}
  ~ComLink() override { Close(); }
  ComLink(const ComLink&) = delete;
  ComLink& operator=(const ComLink&) = delete;

  [[nodiscard]] bool Open(const std::string& portName, std::string* error) override;
  void Close() override;
  [[nodiscard]] bool IsOpen() const override { return port_.IsOpen(); }
  bool Write(std::span<const uint8_t> bytes) override;
  [[nodiscard]] OpenFailure openFailure() const override { return openFailure_; }
  [[nodiscard]] const std::string& openError() const override { return openError_; }

  // Moves what arrived since the last call to the end of *bytes. True, with
  // the system's reason in *lossReason, once the line went away (a read or
  // a write failed); the bytes that came before it are taken first.
  bool Take(std::vector<uint8_t>* bytes, std::string* lossReason);

 private:
  void ReadLoop();
  void WriteLoop();

  HANDLE wake_;
  platform::SerialPort port_;
  OpenFailure openFailure_ = OpenFailure::kNone;
  std::string openError_;
  std::thread reader_;
  std::thread writer_;
  std::atomic<bool> writerDone_{true};
  std::mutex mutex_;  // guards what follows
  std::condition_variable frameWaiting_;
  bool stopping_ = false;
  std::vector<uint8_t> received_;
  std::deque<std::vector<uint8_t>> outgoing_;  // the frames going out, the first one now
  std::size_t outgoingBytes_ = 0;
  bool lost_ = false;
  std::string lossReason_;
};

}  // namespace kyt::cli
