// The serial port on Windows, over the COM stream (win32/com_stream.h):
// the stream's threads do the port's blocking work and set its news event
// when bytes or a loss wait, which is what the owner's loop waits on. A
// frame is queued whole, so nothing is ever kept here for Flush.
#include "platform/serial_port.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/com_stream.h"

namespace kyt::platform {

struct SerialPort::State {
  ComStream stream;
  std::vector<uint8_t> taken;  // what the stream gave and Read has not yet handed out
  std::size_t handedOut = 0;   // of `taken`
  bool lost = false;           // the stream is lost; told once `taken` is handed out
  std::string lostFor;         // the stream's reason
  std::string lossReason;      // told: the port is closed
  std::string openError;
  OpenFailure openFailure = OpenFailure::kNone;

  void Forget() {
    taken.clear();
    handedOut = 0;
    lost = false;
    lostFor.clear();
  }
  // Moves what the stream holds to `taken`; notes a loss.
  void TakeFromStream() {
    if (handedOut == taken.size()) {
      taken.clear();
      handedOut = 0;
    }
    std::string reason;
    if (stream.Take(&taken, &reason) && !lost) {
      lost = true;
      lostFor = reason.empty() ? "the line went away" : reason;
    }
  }
  // Once everything before the loss is handed out: the port closes and the
  // loss is told.
  bool TellLossIfDue() {
    if (!lost || handedOut < taken.size()) return false;
    lossReason = lostFor;
    stream.Close();
    Forget();
    return true;
  }
};

SerialPort::SerialPort() : s_(std::make_unique<State>()) {}

SerialPort::~SerialPort() = default;

bool SerialPort::Open(const std::string& portName, std::string* error) {
  Close();
  s_->lossReason.clear();
  const bool opened = s_->stream.Open(portName, error);
  s_->openFailure = s_->stream.openFailure();
  s_->openError = opened ? std::string() : s_->stream.openError();
  return opened;
}

void SerialPort::Close() {
  s_->stream.Close();
  s_->Forget();
}

bool SerialPort::IsOpen() const { return s_->stream.IsOpen(); }

Waitable SerialPort::waitable() const {
  return IsOpen() ? reinterpret_cast<Waitable>(s_->stream.newsEvent()) : kNoWaitable;
}

std::ptrdiff_t SerialPort::Read(std::span<uint8_t> buffer) {
  if (!IsOpen()) return 0;
  if (s_->handedOut == s_->taken.size()) s_->TakeFromStream();
  const std::size_t n = std::min(buffer.size(), s_->taken.size() - s_->handedOut);
  if (n > 0) {
    std::memcpy(buffer.data(), s_->taken.data() + s_->handedOut, n);
    s_->handedOut += n;
  }
  // The loss comes after the bytes that came before it: with the last of
  // them (the caller sees the port closed and the reason), or by itself.
  if (s_->TellLossIfDue() && n == 0) return -1;
  return static_cast<std::ptrdiff_t>(n);
}

bool SerialPort::CanWaitToRead() const { return false; }

SerialPort::WaitedRead SerialPort::ReadWithin(std::span<uint8_t> buffer) { return {Read(buffer), false}; }

SerialPort::WriteResult SerialPort::Write(std::span<const uint8_t> frame) {
  if (!IsOpen() || s_->lost) return s_->lost ? WriteResult::kLost : WriteResult::kRefused;
  if (s_->stream.Write(frame)) return WriteResult::kSent;
  // Refused: on a full queue the line stays open; on a lost line the bytes
  // that came before the loss are still read first (Read then tells it).
  s_->TakeFromStream();
  if (!s_->lost) return WriteResult::kRefused;
  (void)s_->TellLossIfDue();
  return WriteResult::kLost;
}

bool SerialPort::WantsWrite() const { return false; }

bool SerialPort::Flush() { return true; }

OpenFailure SerialPort::openFailure() const { return s_->openFailure; }

const std::string& SerialPort::openError() const { return s_->openError; }

const std::string& SerialPort::lossReason() const { return s_->lossReason; }

}  // namespace kyt::platform
