// What one device's host run tells its observer, in the order it happens:
// one typed event per thing the user may be told. The log lines are one
// rendering of these events (protocol/host_log.h); front ends act on the
// kinds they care for and leave the others out, never by looking at text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kyt {

enum class HostEventKind : uint8_t {
  // Connect.
  kNoDevicePort,  // no device port known; nothing sent
  kOpenFailed,    // the port did not open; `detail`: the system's reason (may be empty)
  kPortOpened,    // the port opened
  kConnectSent,   // the connect frame was handed to the link (refused or not)
  // The device's answer to Connect: `valid` false for a reply of a wrong
  // length (`size`); else `boot`, and `app` for an 8-byte reply.
  kVersions,
  // Start upgrade.
  kNoImage,     // refused: no image or an empty one
  kPortClosed,  // refused: the port is not open
  kStarted,     // the start frame was handed to the link; `total`: the image's length
  kImageNamed,  // after kStarted: `detail` the file's name, `app` the image's version, `reloaded`;
                // `deviceApp`: what the device reported on its last connect reply
  kTransferBegan,  // a transfer runs from now (the start frame went out)
  // The device's frames.
  kErasing,
  kEraseDone,  // every new erase-done; `first`: the first since the start
  kProgress,   // a new data request {offset, size, total}; `answered`: a frame went out
  kDone,       // the device reports the upgrade done, and every byte it needs was served
  // The device reports the upgrade done, but bytes of the image other than
  // 0xFF were never served: `size` of them, the first at `offset`, of
  // `total`. A failed upgrade (kNotCompleted follows during a transfer).
  kIncomplete,
  // The silence watch and the end of a transfer.
  kSilent,        // no valid frame for `seconds` during a transfer (told once per silence)
  kEraseLong,     // the erase runs past the erase bound (`seconds`), told once per transfer
  kAnswersAgain,  // a valid frame after kSilent
  kLost,          // the link reports the device gone; `detail`: its reason
  kNotCompleted,  // the transfer under way failed
  kTransferEnded, // no transfer runs any more (done or failed)
  kGaveUp,        // the give-up limit passed; `phase` and `silence` say how (see SilenceKind)
};

// The phase of an upgrade that a run gave up in.
enum class StallPhase : uint8_t {
  kConnect,   // from Connect until a connect reply with versions
  kErase,     // from the start frame until the first erase-done
  kTransfer,  // from the first erase-done on
};

// Why a run gave up on its device: first whether the device sent anything
// the host could use within the limit, then what it sent that did not move
// the upgrade on.
enum class SilenceKind : uint8_t {
  kNoConnectAnswer,    // not a byte since Connect
  kNoValidConnectReply,// bytes since Connect, but no connect reply that checks out
  kSilent,             // no frame for the limit: the device went silent
  kOnlyDamaged,        // bytes, but no valid frame for the limit
  kEcho,               // only the host's own frames came back (a line that loops back)
  kUnknownFrames,      // only frames that check out with a command the host does not know (`command`)
  kNoConnectReply,     // valid frames since Connect, but no connect reply
  kEraseTooLong,       // still reporting its erase at the erase bound
  kConnectReplies,     // connect replies after the start, nothing that moves it on
  kStatusOnly,         // status reports that move nothing on
  kNoDataAfterErase,   // erase done, but no data request since
  kStuck,              // data requests, none further on than before; `offset` the last one
  kPastEnd,            // data requests past the image's end; `offset` the last one, `total`
};

struct HostEvent {
  HostEventKind kind;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t total = 0;
  bool answered = false;
  bool valid = false;
  bool first = false;
  bool reloaded = false;
  uint32_t boot = 0;
  std::optional<uint32_t> app{};
  std::optional<uint32_t> deviceApp{};
  int64_t seconds = 0;
  int64_t quietMs = 0;  // kGaveUp: since the device's last frame, at most the limit
  SilenceKind silence = SilenceKind::kSilent;
  StallPhase phase = StallPhase::kConnect;
  uint8_t command = 0;
  std::string_view detail{};  // valid during the call only
};

class HostObserver {
 public:
  virtual ~HostObserver() = default;
  virtual void OnHostEvent(const HostEvent& event) = 0;
};

}  // namespace kyt
