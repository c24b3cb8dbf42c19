// The core's serial link over the Windows COM stream (platform::ComStream),
// for the Windows window: it hands what arrives to its receiver on the
// window's thread (TakeReceived, when the stream's wake has posted it a
// message). kytflash.exe uses the same stream through the platform's
// SerialPort (platform/win32/serial_port.cpp). It makes no system call: the
// stream does the port's work.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/com_stream.h"
#include "serial/serial_link.h"

namespace kyt {

// Open, Close, Write and TakeReceived belong to the owner's thread.
class ComLink final : public SerialLink {
 public:
  using ReceiveFn = std::function<void(std::span<const uint8_t>)>;
  using LostFn = std::function<void(const std::string& reason)>;

  // `wake` as the stream's: called on its threads when bytes or a loss wait.
  explicit ComLink(std::function<void()> wake = {}) : stream_(std::move(wake)) {}

  void SetReceiver(ReceiveFn receive) { receive_ = std::move(receive); }
  // The device went away, or the line takes nothing; the link is closed first.
  void SetLost(LostFn lost) { lost_ = std::move(lost); }

  [[nodiscard]] bool Open(const std::string& portName, std::string* error) override {
    return stream_.Open(portName, error);
  }
  void Close() override { stream_.Close(); }
  [[nodiscard]] bool IsOpen() const override { return stream_.IsOpen(); }
  // Queues the whole frame; never waits on the port. A refused frame is
  // unsent, and the loss it means comes through TakeReceived.
  bool Write(std::span<const uint8_t> bytes) override { return stream_.Write(bytes); }

  // Of the last Open that failed; kNone after one that succeeded.
  [[nodiscard]] OpenFailure openFailure() const { return stream_.openFailure(); }
  [[nodiscard]] const std::string& openError() const { return stream_.openError(); }

  // Passes everything received since the last call to the receiver, then
  // reports a loss if the stream met one. Does nothing while closed.
  void TakeReceived() {
    if (!stream_.IsOpen()) return;
    std::string reason;
    const bool lost = stream_.Take(&taking_, &reason);
    // The receiver may write, and may close the link: every byte of this
    // batch still goes to it, in order, as it would on the wire.
    if (!taking_.empty() && receive_) receive_(taking_);
    taking_.clear();
    if (lost && stream_.IsOpen()) {
      stream_.Close();
      if (lost_) lost_(reason);
    }
  }

 private:
  platform::ComStream stream_;
  ReceiveFn receive_;
  LostFn lost_;
  std::vector<uint8_t> taking_;  // the owner's copy, kept for its capacity
};

}  // namespace kyt
