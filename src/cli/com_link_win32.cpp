#include "cli/com_link_win32.h"

#include <array>

namespace kyt::cli {
namespace {

// What may wait to go out: the transmit buffer the port is asked for.
constexpr std::size_t kMaxOutgoingBytes = 10240;
// Longest wait of one read; Close ends it at once anyway.
constexpr int kReadWaitMs = 1000;
// A frame that has not left after this long has a line that takes nothing;
// the run's own silence limit (--timeout) has ended it long before.
constexpr int kWriteWaitMs = 24 * 3600 * 1000;

OpenFailure FailureOf(DWORD error, bool notSerial) {
  if (notSerial) return OpenFailure::kNotSerial;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return OpenFailure::kNotFound;
    // A COM port that another program holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenFailure::kBusy;
    default:
      return OpenFailure::kOther;
  }
}

}  // namespace

bool ComLink::Open(const std::string& portName, std::string* error) {
  Close();
  std::string reason;
  if (!port_.Open(portName, &reason)) {
    openFailure_ = FailureOf(port_.lastOpenError(), port_.lastOpenNotSerial());
    openError_ = openFailure_ == OpenFailure::kNotSerial ? "not a serial port" : reason;
    if (error) *error = openError_;
    return false;
  }
  openFailure_ = OpenFailure::kNone;
  openError_.clear();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    lost_ = false;
    lossReason_.clear();
    received_.clear();
    outgoing_.clear();
    outgoingBytes_ = 0;
  }
  writerDone_.store(false);
  reader_ = std::thread([this] { ReadLoop(); });
  writer_ = std::thread([this] { WriteLoop(); });
  return true;
}

void ComLink::Close() {
  if (!port_.IsOpen()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  frameWaiting_.notify_all();
  // Cancels the read and a write under way; again until the writer is out,
  // for a write that started just after a cancel.
  port_.CancelRead();
  while (!writerDone_.load()) {
    ::Sleep(1);
    port_.CancelRead();
  }
  reader_.join();
  writer_.join();
  port_.Close();
  const std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  outgoing_.clear();
  outgoingBytes_ = 0;
}

bool ComLink::Write(std::span<const uint8_t> bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!port_.IsOpen() || stopping_ || lost_) return false;
  if (bytes.empty()) return true;
  if (!outgoing_.empty() && outgoingBytes_ + bytes.size() > kMaxOutgoingBytes) return false;
  outgoing_.emplace_back(bytes.begin(), bytes.end());
  outgoingBytes_ += bytes.size();
  frameWaiting_.notify_one();
  return true;
}

bool ComLink::Take(std::vector<uint8_t>* bytes, std::string* lossReason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  bytes->insert(bytes->end(), received_.begin(), received_.end());
  received_.clear();
  if (lost_) *lossReason = lossReason_;
  return lost_;
}

void ComLink::ReadLoop() {
  std::array<uint8_t, 4096> buffer{};
  for (;;) {
    std::string error;
    const std::ptrdiff_t n = port_.Read(buffer, kReadWaitMs, &error);
    if (n == 0) {
      if (port_.cancelRequested()) return;  // Close
      continue;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      if (n < 0) {
        if (!lost_) lossReason_ = error;
        lost_ = true;
      } else {
        received_.insert(received_.end(), buffer.begin(), buffer.begin() + n);
      }
    }
    ::SetEvent(wake_);
    if (n < 0) return;
  }
}

void ComLink::WriteLoop() {
  std::vector<uint8_t> frame;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    frameWaiting_.wait(lock, [&] { return stopping_ || !outgoing_.empty(); });
    if (stopping_) break;
    frame = outgoing_.front();
    lock.unlock();
    std::string error;
    const bool sent = port_.Write(frame, kWriteWaitMs, &error);
    lock.lock();
    if (stopping_) break;
    outgoingBytes_ -= outgoing_.front().size();
    outgoing_.pop_front();
    if (!sent) {
      if (!lost_) lossReason_ = error;
      lost_ = true;
      ::SetEvent(wake_);
      break;
    }
  }
  lock.unlock();
  writerDone_.store(true);
}

}  // namespace kyt::cli
