#include "platform/win32/com_stream.h"

#include <windows.h>

#include <array>
#include <utility>

#include "platform/win32/com_port.h"
#include "platform/win32/wide_text.h"

namespace kyt::platform {
namespace {

// Longest wait of one read; Close ends it at once anyway.
constexpr int kReadWaitMs = 1000;
// A frame leaving is waited for without a useful bound: the owner's silence
// limit (at most a day) ends a line that takes nothing, and Close cancels.
constexpr int kWriteWaitMs = 24 * 3600 * 1000;

ComStream::OpenFailure FailureOf(DWORD error, bool notSerial) {
  using F = ComStream::OpenFailure;
  if (notSerial) return F::kNotSerial;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return F::kNotFound;
    // A COM port that another program holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return F::kBusy;
    default:
      return F::kOther;
  }
}

}  // namespace

ComStream::ComStream(std::function<void()> wake)
    : wake_(std::move(wake)),
      news_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      port_(std::make_unique<ComPort>()) {}

ComStream::~ComStream() {
  Close();
  if (news_ != nullptr) ::CloseHandle(static_cast<HANDLE>(news_));
}

bool ComStream::IsOpen() const { return port_->IsOpen(); }

bool ComStream::Open(const std::string& portName, std::string* error) {
  Close();
  std::string reason;
  if (!port_->Open(portName, &reason)) {
    openFailure_ = FailureOf(port_->lastOpenError(), port_->lastOpenNotSerial());
    openError_ = openFailure_ == OpenFailure::kNotSerial ? "not a serial port" : reason;
    if (error != nullptr) *error = openError_;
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

void ComStream::Close() {
  if (!port_->IsOpen()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  frameWaiting_.notify_all();
  // Cancels the read and a write under way; again until the writer is out,
  // for a write that started just after a cancel.
  port_->CancelRead();
  while (!writerDone_.load()) {
    ::Sleep(1);
    port_->CancelRead();
  }
  reader_.join();
  writer_.join();
  port_->Close();
  const std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  outgoing_.clear();
  outgoingBytes_ = 0;
}

bool ComStream::Write(std::span<const uint8_t> frame) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!port_->IsOpen() || stopping_ || lost_) return false;
  if (frame.empty()) return true;
  if (outgoing_.empty() || outgoingBytes_ + frame.size() <= kMaxQueuedBytes) {
    outgoing_.emplace_back(frame.begin(), frame.end());
    outgoingBytes_ += frame.size();
    frameWaiting_.notify_one();
    return true;
  }
  // The line has not taken the frames before it: this one is refused, and the
  // line stays open, as on every other system. A device that stopped reading
  // is then a device that made no progress, which the run's silence watch
  // ends; one that is gone is reported by the writer's failed write.
  return false;
}

bool ComStream::Take(std::vector<uint8_t>* bytes, std::string* lossReason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  bytes->insert(bytes->end(), received_.begin(), received_.end());
  received_.clear();
  if (lost_) *lossReason = lossReason_;
  return lost_;
}

void ComStream::ReadLoop() {
  std::array<uint8_t, 4096> buffer{};
  for (;;) {
    std::string error;
    const std::ptrdiff_t n = port_->Read(buffer, kReadWaitMs, &error);
    if (n == 0) {
      if (port_->cancelRequested()) return;  // Close
      continue;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      if (n < 0) {
        LoseLocked(error);
      } else {
        received_.insert(received_.end(), buffer.begin(), buffer.begin() + n);
      }
    }
    Wake();
    if (n < 0) return;
  }
}

void ComStream::WriteLoop() {
  std::vector<uint8_t> frame;
  bool failed = false;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    frameWaiting_.wait(lock, [&] { return stopping_ || lost_ || !outgoing_.empty(); });
    if (stopping_ || lost_) break;
    frame.swap(outgoing_.front());
    lock.unlock();
    std::string error;
    const bool sent = port_->Write(frame, kWriteWaitMs, &error);
    lock.lock();
    if (stopping_) break;
    outgoingBytes_ -= frame.size();
    outgoing_.pop_front();
    if (!sent) {
      LoseLocked(error);
      failed = true;
      break;
    }
  }
  lock.unlock();
  // Before the writer counts as done: Close waits for that, so the wake
  // never outlives the stream.
  if (failed) Wake();
  writerDone_.store(true);
}

void ComStream::LoseLocked(const std::string& reason) {
  if (!lost_) lossReason_ = reason;
  lost_ = true;
  frameWaiting_.notify_all();
}

void ComStream::Wake() {
  ::SetEvent(static_cast<HANDLE>(news_));
  if (wake_) wake_();
}

}  // namespace kyt::platform
