#include "serial/win32/win32_serial_link.h"

#include <array>
#include <utility>

namespace kyt {
namespace {

// How long a frame may take to leave before the line counts as stuck.
constexpr int kWriteTimeoutMs = 5000;
// Longest wait of one read; Close ends it at once anyway.
constexpr int kReadWaitMs = 1000;

}  // namespace

Win32SerialLink::Win32SerialLink(std::function<void()> wake) : wake_(std::move(wake)) {}

Win32SerialLink::~Win32SerialLink() { Close(); }

bool Win32SerialLink::Open(const std::string& portName, std::string* error) {
  Close();
  if (!port_.Open(portName, error)) return false;
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

void Win32SerialLink::Close() {
  if (reader_.joinable()) {
    port_.CancelRead();
    reader_.join();
  }
  port_.Close();
  const std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  lossWaiting_ = false;
}

bool Win32SerialLink::Write(std::span<const uint8_t> bytes) {
  if (!port_.IsOpen()) return false;
  std::string error;
  if (port_.Write(bytes, kWriteTimeoutMs, &error)) return true;
  Lose(error);
  return false;
}

void Win32SerialLink::ReadLoop() {
  std::array<uint8_t, 4096> buffer{};
  for (;;) {
    std::string error;
    const std::ptrdiff_t n = port_.Read(buffer, kReadWaitMs, &error);
    if (n == 0) {
      // Nothing came, or Close asked the read to end.
      if (port_.cancelRequested()) return;
      continue;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (n < 0) {
        lossReason_ = error;
        lossWaiting_ = true;
      } else {
        received_.insert(received_.end(), buffer.begin(), buffer.begin() + n);
      }
    }
    wake_();
    if (n < 0) return;
  }
}

void Win32SerialLink::TakeReceived() {
  if (!port_.IsOpen()) return;
  bool lost = false;
  std::string reason;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    taking_.swap(received_);
    received_.clear();
    lost = lossWaiting_;
    reason = lossReason_;
  }
  // The receiver may write, and a failed write closes the link: every byte
  // of this batch still goes to it, in order, as it would on the wire.
  if (!taking_.empty() && receive_) receive_(taking_);
  taking_.clear();
  if (lost && port_.IsOpen()) Lose(reason);
}

void Win32SerialLink::Lose(const std::string& reason) {
  Close();
  if (lost_) lost_(reason);
}

}  // namespace kyt
