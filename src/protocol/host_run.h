// One device's host side of an upgrade, one per device link: the frame
// receiver, the upgrade procedure, the silence watch and the byte counters.
// Everything it does and hears is told to one observer as typed events
// (protocol/host_events.h); the log lines are one rendering of them
// (protocol/host_log.h). The run reads no clock: every call that depends on
// the time is given it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "firmware/firmware_image.h"
#include "protocol/frame_receiver.h"
#include "protocol/host_events.h"
#include "protocol/served_ranges.h"
#include "protocol/upgrade_procedure.h"
#include "serial/serial_link.h"

namespace kyt {

// How long a transfer may go without a valid frame before the window tells
// the user that the device does not answer.
inline constexpr std::chrono::milliseconds kSilenceToTell{10000};
// How long the device's erase may run, from the start frame to its first
// erase-done, before the window tells it and kytflash gives up.
inline constexpr std::chrono::seconds kEraseBound{60};

// What a run does about a device that sends no valid frame.
struct SilencePolicy {
  // During a transfer: tell the user once per silence this long (kSilent),
  // and again when the device answers (kAnswersAgain); and once when the
  // erase runs past `eraseBound` (kEraseLong). None: never.
  std::optional<std::chrono::milliseconds> tellAfter{};
  // From Connect on: give up (kGaveUp, once) when the upgrade did not move
  // toward its end for this long. What moves it: Connect; a connect reply
  // with versions before the start; the start frame; the first erase-done;
  // then a data request inside the image, further on than any before.
  // "Erasing" reports are life up to `eraseBound` after the start, and the
  // erase never runs past it. None: never.
  std::optional<std::chrono::steady_clock::duration> giveUpAfter{};
  std::chrono::steady_clock::duration eraseBound = kEraseBound;
};

class HostRun final : private FrameSink, private HostObserver {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Every reference must outlive the run.
  HostRun(SerialLink& link, DevicePortLocator devicePort, HostObserver& observer, SilencePolicy policy);
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;

  // Opens the device's port if the link is closed, and sends Connect. The
  // silence watch counts from here.
  ConnectResult Connect(Time now);
  // Start upgrade with `image`, loaded from `fileName` (`reloaded`: loaded
  // again just now because it had changed on disk). A transfer runs from a
  // start frame that went out until the device reports its upgrade done or
  // the transfer fails; a start that replaces a running transfer keeps it
  // running. A refused start changes nothing.
  StartResult Start(std::shared_ptr<const FirmwareImage> image, std::string_view fileName,
                    bool reloaded, Time now);
  // Bytes from the device, in order, however the reads split them.
  void Receive(std::span<const uint8_t> bytes, Time now);
  // The silence watch at `now`: tells a silence, gives up. Returns when it
  // is due next; nullopt while it has nothing to watch.
  std::optional<Time> Watch(Time now);

  // The link reports the device gone (`reason` as the link gives it).
  void DeviceLost(std::string_view reason);
  // The link was closed (by the user, or because the device's port left
  // the port list): a transfer under way failed.
  void LinkClosed();

  // The erase bound from now on (kytflash's --erase-timeout).
  void SetEraseBound(std::chrono::steady_clock::duration bound) { policy_.eraseBound = bound; }

  // When the give-up limit passes, as things stand; nullopt when there is
  // none (no limit, nothing begun, or given up already).
  [[nodiscard]] std::optional<Time> giveUpAt() const;

  // A transfer is under way.
  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] bool silenceTold() const { return silenceTold_; }
  [[nodiscard]] const UpgradeProcedure& procedure() const { return procedure_; }
  [[nodiscard]] const FrameReceiver& receiver() const { return receiver_; }
  // Every byte received.
  [[nodiscard]] uint64_t bytesReceived() const { return bytesIn_; }
  // The bytes of the image served in answered data requests since the last
  // start frame, each counted once.
  [[nodiscard]] uint64_t bytesServed() const { return served_.count(); }
  // The device reported its upgrade done since the last start frame, and
  // every byte of the image other than 0xFF had been served by then.
  [[nodiscard]] bool upgradeComplete() const { return complete_; }
  // What the device had never asked for when it last reported done since
  // the last start frame (none: it had asked for all, or has not reported).
  [[nodiscard]] const ServedRanges::Missing& neverServed() const { return neverServed_; }

 private:
  // Where the upgrade stands, for the give-up limit and the erase bound.
  enum class Phase : uint8_t { kIdle, kConnect, kErase, kTransfer, kEnded };
  // The last frame since the upgrade last moved on that did not move it.
  enum class Idle : uint8_t {
    kNone, kConnectReply, kErasing, kEraseDone, kOtherStatus, kRequestBehind, kRequestPastEnd, kRequestEarly,
  };

  // FrameSink: the host's own frames coming back and frames of commands
  // the host does not know are noted; every other verified frame is a sign
  // of life, then goes to the procedure.
  void HandleFrame(uint8_t command, uint8_t sequence, const uint8_t* payload, uint16_t length) override;
  // HostObserver: the procedure's events, noted and passed on.
  void OnHostEvent(const HostEvent& event) override;

  void Heard();
  void Moved();
  void Failed();
  void SetRunning(bool running);
  void Tell(HostEventKind kind) { observer_.OnHostEvent(HostEvent{kind}); }
  [[nodiscard]] HostEvent GaveUpAt(Time now) const;

  HostObserver& observer_;
  SilencePolicy policy_;
  UpgradeProcedure procedure_;
  FrameReceiver receiver_;

  Time now_{};
  Time lastHeard_{};         // the last verified frame, Connect or the start
  bool watching_ = false;    // Connect or a start has been made
  bool running_ = false;
  bool silenceTold_ = false;
  bool eraseLongTold_ = false;
  bool gaveUp_ = false;
  uint64_t bytesIn_ = 0;
  ServedRanges served_;      // since the last start frame
  bool complete_ = false;
  ServedRanges::Missing neverServed_;

  // The give-up limit.
  Phase phase_ = Phase::kIdle;
  Time lastMove_{};          // when the upgrade last moved on
  Time startedAt_{};         // the start frame of the transfer under way
  Time lastLife_{};          // the last "erasing" report within the erase bound
  bool framed_ = false;      // a device frame came since Connect
  std::optional<Time> lastFrame_;  // the device's last frame (of a command the host knows)
  uint64_t bytesAtFrame_ = 0;      // bytesIn_ then
  uint64_t echoesSinceFrame_ = 0;  // the host's own frames since
  uint64_t unknownSinceFrame_ = 0; // frames of unknown commands since
  uint8_t unknownCommand_ = 0;     // the last of them
  Idle idle_ = Idle::kNone;
  uint32_t idleOffset_ = 0;  // of the last request that did not move the transfer on
  bool requested_ = false;   // a data request inside the image came during the transfer
  uint32_t furthestOffset_ = 0;
};

}  // namespace kyt
