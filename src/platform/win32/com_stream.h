// A Windows COM port as a stream: a reader thread and a writer thread do the
// port's blocking work, so that the thread that owns the stream (a window's,
// a device loop's) never waits on the port. Bytes that arrive and the loss of
// the line are kept for the owner, who is woken and takes them (Take);
// frames to send are queued whole and leave in order.
//
// The one write policy: a frame is queued whole or refused. It is refused
// when the stream is closed or lost, and when earlier frames still waiting
// to leave would make the queue longer than kMaxQueuedBytes (the transmit
// buffer the port is asked for; a frame of any size goes when none waits).
// A frame refused on an open line leaves the line open (the device may read
// again; the owner's own silence limit ends a line that takes nothing). A
// write the port fails means the device is gone: the stream counts as lost,
// with the reason, and the owner is woken to hear it. A frame that is leaving
// is waited for as long as it takes, and Close cancels it at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/open_failure.h"

namespace kyt::platform {

class ComPort;  // the blocking port under the stream (win32/com_port.h)

class ComStream {
 public:
  // Why the last Open failed: the platform's one set of kinds.
  using OpenFailure = platform::OpenFailure;

  // What may wait to go out behind the frame that is leaving.
  static constexpr std::size_t kMaxQueuedBytes = 10240;

  // `wake` is called on the stream's threads whenever bytes or a loss wait
  // to be taken; it must make the owner call Take soon (post a message, set
  // an event) and must not call into the stream. It may be empty: the news
  // event (newsEvent) is set in any case.
  explicit ComStream(std::function<void()> wake = {});
  ~ComStream();
  ComStream(const ComStream&) = delete;
  ComStream& operator=(const ComStream&) = delete;

  // Opens `portName` ("COM3") as ComPort does (win32/com_port.h), closing the stream first,
  // and starts its threads. On failure returns false with the system's
  // reason in *error (also openError()) and the kind in openFailure().
  [[nodiscard]] bool Open(const std::string& portName, std::string* error);
  // Ends the threads (cancelling a read or write under way), closes the
  // port and drops whatever was neither taken nor sent. Never waits on the
  // device.
  void Close();
  [[nodiscard]] bool IsOpen() const;
  // Of the last Open that failed; kNone after one that succeeded.
  [[nodiscard]] OpenFailure openFailure() const { return openFailure_; }
  [[nodiscard]] const std::string& openError() const { return openError_; }

  // Queues `frame` whole, or refuses it (see the write policy above): true
  // when queued. Never waits on the port.
  bool Write(std::span<const uint8_t> frame);

  // Moves what arrived since the last call to the end of *bytes. True, with
  // the reason in *lossReason, once the line is lost (a read or a write
  // failed); the bytes that came
  // before it are taken first. The owner then closes the stream.
  bool Take(std::vector<uint8_t>* bytes, std::string* lossReason);

  // An auto-reset event (a HANDLE) set together with every wake, for an
  // owner that waits on several things at once (WaitForAny).
  [[nodiscard]] void* newsEvent() const { return news_; }

 private:
  void ReadLoop();
  void WriteLoop();
  // With mutex_ held: the line is lost for `reason` (the first reason stays).
  void LoseLocked(const std::string& reason);
  void Wake();

  std::function<void()> wake_;
  void* news_ = nullptr;  // HANDLE of the news event
  std::unique_ptr<ComPort> port_;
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

}  // namespace kyt::platform
