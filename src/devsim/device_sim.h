// The KYT device's side of the upgrade protocol, in memory: no I/O and no
// clock of its own. It is fed the host's bytes with a monotonic time and
// appends the bytes the device sends; the caller carries them over a line (a
// pseudo-terminal in kyt-devsim) or straight into a host in tests.
//
// What the device does:
//   CMD_CONNECT           -> CMD_CONNECT reply with its version words
//   CMD_START(len, addr)  -> STATUS_ERASING (erasingReports times), then
//                            STATUS_ERASE_DONE, re-sent every retryMs until
//                            the host sends CMD_ERASE_ACK
//   CMD_ERASE_ACK         -> CMD_DATA requests (offset, size) in order, each
//                            asked again after retryMs until a matching answer
//                            arrives; after the last, STATUS_UPGRADE_DONE
// A new CMD_START restarts the upgrade at any time.
// On purpose (DeviceOptions): it may report the upgrade done early, skip the
// pieces of a known image that are blank, or fall silent once mid-way.
//
// Every frame sent carries a new sequence number from one counter (starting
// at 0, +1 per frame). The host recognises a repeat only by a status or a
// request carrying the same sequence as the previous one of its kind, so the
// counter skips the one value that would look like such a repeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"

#include "protocol/frame.h"
#include "protocol/frame_receiver.h"

namespace kyt {

// A device that keeps talking but never moves the upgrade on (--stall).
enum class Stall : uint8_t {
  kNone = 0,
  kErasing,  // after a start frame: STATUS_ERASING every retryMs, never erase done
  kConnect,  // after a start frame: a connect reply every retryMs, nothing else
  kUnknown,  // after a start frame: a frame of a command no host knows, every retryMs
  kPastEnd,  // after the erase ack: requests past the image's end, each further on, every retryMs
};

struct DeviceOptions {
  uint32_t chunk = 256;               // bytes per data request, 1 .. TX_MAX_CHUNK
  uint32_t bootVersion = 0x56010000;  // "V1.0.0"
  uint32_t appVersion = 0x56010203;   // "V1.2.3"
  int versionBytes = 8;               // connect reply length: 4, 8, or anything else for tests
  uint32_t retryMs = 500;             // ask again when no good answer came for this long
  uint32_t eraseMs = 0;               // time the erase takes; reports are spread over it
  uint32_t paceMs = 0;                // wait before each data request, as a slow flash would
  int erasingReports = 2;             // STATUS_ERASING frames before STATUS_ERASE_DONE
  uint32_t maxImage = 0xA00000;       // longest image accepted by CMD_START (flash size)
  uint64_t seed = 1;                  // all faults below are drawn from this seed
  double noise = 0;                   // chance of 1-16 noise bytes (never 0xFE) before a frame
  double corrupt = 0;    // chance that a re-sendable frame goes out with one bit flipped
  double repeat = 0;     // chance that a status or request frame goes out twice, same sequence
  double drop = 0;       // chance that a correct answer or erase ack is ignored as if lost
  double strayFe = 0;    // chance of a single 0xFE right before a frame
  uint32_t pastEnd = 0;  // the last request also asks for this many bytes past the end
  int64_t unplugAfterBytes = -1;  // stop dead once this many image bytes arrived (-1: never)
  bool silent = false;            // never send anything
  int64_t deafAfterBytes = -1;    // stop reading the line once this many image bytes arrived,
                                  // asking for the next piece again and again (-1: never)
  Stall stall = Stall::kNone;
  bool echo = false;  // every byte from the host goes back first, as on a line that loops back
  int64_t doneEarly = -1;  // report the upgrade done after this many answered requests (-1: never)
  int64_t stallOnce = -1;  // after this many answered requests, fall silent until the next
                           // start frame, once per device (-1: never); connects are answered
  // The image the device knows it will get (--expect), for skipBlank: null
  // when it knows none. Bytes past its end count as 0xFF.
  std::shared_ptr<const std::vector<uint8_t>> known{};
  bool skipBlank = false;  // never ask for a piece that is all 0xFF in `known`
};

// The command of the frames a device sends with Stall::kUnknown.
inline constexpr uint8_t CMD_UNKNOWN_TO_HOSTS = 0x5A;

enum DeviceState : uint8_t {
  DEV_IDLE = 0,            // waiting for a start frame (answers connect at any time)
  DEV_ERASING = 1,         // reporting STATUS_ERASING
  DEV_WAIT_ERASE_ACK = 2,  // STATUS_ERASE_DONE sent, waiting for CMD_ERASE_ACK
  DEV_TRANSFER = 3,        // requesting the image
  DEV_DONE = 4,            // STATUS_UPGRADE_DONE sent
  DEV_UNPLUGGED = 5,       // gone: ignores everything, sends nothing
};

// A host's answer time, kept in microseconds: an upgrade keeps one per
// request.
using AnswerTime = std::chrono::duration<uint32_t, std::micro>;

struct DeviceStats {
  uint64_t framesSent = 0;     // distinct frames (a repeat is not counted twice)
  uint64_t requests = 0;       // data requests sent, retries included
  uint64_t retries = 0;        // requests and erase-done reports sent again
  uint64_t badFrames = 0;      // host frames refused: checksum, length, malformed payload
  uint64_t wrongAnswers = 0;   // well-formed data frames not matching the open request
  uint64_t refusedStarts = 0;  // start frames with a wrong address or an oversized length
  uint64_t badPadding = 0;     // bytes past the image end that were not 0xFF
  uint64_t connects = 0;       // connect frames answered
  uint64_t starts = 0;         // start frames accepted
  uint64_t upgrades = 0;       // upgrades completed (STATUS_UPGRADE_DONE sent)
  uint64_t blankSkipped = 0;   // bytes of blank pieces not asked for (--skip-blank)
  uint64_t stalls = 0;         // times it fell silent (--stall-once)
  // Faults injected.
  uint64_t noiseBytes = 0;
  uint64_t corruptedFrames = 0;
  uint64_t repeatedFrames = 0;
  uint64_t droppedAnswers = 0;
  uint64_t strayFes = 0;
  // The current (latest) upgrade.
  uint32_t imageLength = 0;        // from its start frame
  uint64_t bytesReceived = 0;      // image bytes accepted so far
  SteadyTime startedAt{};              // time of its start frame
  std::optional<SteadyTime> doneAt;    // time STATUS_UPGRADE_DONE was sent
  std::vector<AnswerTime> answerTimes;  // the host's answer time per accepted request

  // The q-quantile (0..1, nearest rank) of answerTimes; 0 without samples.
  [[nodiscard]] AnswerTime AnswerQuantile(double q) const;
};

class DeviceSim : private FrameSink {
 public:
  explicit DeviceSim(const DeviceOptions& options = {});
  DeviceSim(const DeviceSim&) = delete;
  DeviceSim& operator=(const DeviceSim&) = delete;

  // Feeds bytes written by the host, received at `now`; appends to `out`
  // whatever the device sends in response.
  void OnHostBytes(std::span<const uint8_t> bytes, SteadyTime now, std::vector<uint8_t>& out);
  // Lets time pass: sends the re-tries and erase reports due by `now`.
  void OnTick(SteadyTime now, std::vector<uint8_t>& out);
  // When OnTick next has something to do; SteadyTime::max() when nothing is
  // pending.
  [[nodiscard]] SteadyTime NextDeadline() const;

  [[nodiscard]] DeviceState state() const { return state_; }
  // Where the parser of host frames stands (RX_SYNC0 between frames).
  [[nodiscard]] RxState parseState() const { return receiver_.state(); }
  // True once the latest upgrade completed (until a new start frame).
  [[nodiscard]] bool Done() const { return state_ == DEV_DONE; }
  [[nodiscard]] bool Unplugged() const { return state_ == DEV_UNPLUGGED; }
  // The line is no longer read (--deaf-after): what the host sends piles up.
  [[nodiscard]] bool Deaf() const {
    return options_.deafAfterBytes >= 0 &&
           stats_.bytesReceived >= static_cast<uint64_t>(options_.deafAfterBytes);
  }
  // The image as received: imageLength bytes, 0xFF where nothing arrived yet.
  [[nodiscard]] const std::vector<uint8_t>& Received() const { return image_; }
  // How many leading bytes of Received() have arrived (they arrive in order).
  [[nodiscard]] uint32_t ReceivedPrefix() const { return nextOffset_; }
  [[nodiscard]] const DeviceStats& stats() const { return stats_; }
  [[nodiscard]] const DeviceOptions& options() const { return options_; }

 private:
  enum FrameKind : uint8_t { KIND_STATUS, KIND_REQUEST, KIND_OTHER };

  // A verified host frame, from receiver_ inside OnHostBytes.
  void HandleFrame(uint8_t command, uint8_t sequence, const uint8_t* payload,
                   uint16_t length) override;
  void HandleStart(SteadyTime now, std::vector<uint8_t>& out);
  void HandleEraseAck(SteadyTime now, std::vector<uint8_t>& out);
  void HandleData(SteadyTime now, std::vector<uint8_t>& out);
  void SendConnectReply(std::vector<uint8_t>& out);
  void SendStatus(uint32_t code, std::vector<uint8_t>& out);
  void SendRequest(SteadyTime now, std::vector<uint8_t>& out);
  void RequestNextOrFinish(SteadyTime now, std::vector<uint8_t>& out);
  // The piece at nextOffset_ is all 0xFF in the image the device knows.
  [[nodiscard]] bool NextPieceIsBlank() const;
  // One frame of a stalled erase (--stall erasing, connect, unknown).
  void SendStallFrame(std::vector<uint8_t>& out);
  // Builds one frame with a new sequence and appends it with any faults
  // drawn for it; only `recoverable` frames (the device sends them again on
  // its own) may be corrupted.
  void Send(uint8_t command, FrameKind kind, std::span<const uint8_t> payload, bool recoverable,
            std::vector<uint8_t>& out);
  [[nodiscard]] SteadyTime EraseStep(int k) const;
  uint8_t NewSequence(FrameKind kind);
  uint64_t NextRandom();
  bool Chance(double p);

  DeviceOptions options_;
  DeviceState state_ = DEV_IDLE;
  DeviceStats stats_;
  uint64_t rng_;

  // Sequence numbers.
  uint8_t nextSequence_ = 0;
  uint8_t lastStatusSequence_ = 0xFF;
  uint8_t lastRequestSequence_ = 0xFF;

  // Host frames: the receiver takes any of them, up to a whole data frame.
  FrameReceiver receiver_{*this, static_cast<uint16_t>(TX_MAX_PAYLOAD)};
  // The frame being handled and the call it arrived in.
  const uint8_t* payload_ = nullptr;
  std::size_t length_ = 0;
  SteadyTime now_{};
  std::vector<uint8_t>* out_ = nullptr;

  // Upgrade in progress.
  std::vector<uint8_t> image_;
  uint32_t nextOffset_ = 0;   // offset of the open (or next) request
  uint32_t requestSize_ = 0;  // size of the open request
  int eraseStep_ = 0;         // erase reports sent since the start frame
  SteadyTime deadline_ = SteadyTime::max();
  SteadyTime requestSentAt_{};
  bool pacing_ = false;  // the next request waits for --pace-ms (deadline_)
  bool stalled_ = false;      // silent until the next start frame (--stall-once)
  bool stalledOnce_ = false;  // it has been, once
  std::vector<uint8_t> scratch_;  // one outgoing frame
};

}  // namespace kyt
