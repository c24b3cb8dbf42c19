#include "protocol/host_run.h"

#include <algorithm>
#include <utility>

namespace kyt {

HostRun::HostRun(SerialLink& link, DevicePortLocator devicePort, HostObserver& observer,
                 SilencePolicy policy)
    : observer_(observer),
      policy_(policy),
      procedure_(*this, link, std::move(devicePort)),
      receiver_(*this) {}

ConnectResult HostRun::Connect(Time now) {
  now_ = now;
  lastHeard_ = now;
  watching_ = true;
  return procedure_.Connect();
}

StartResult HostRun::Start(std::shared_ptr<const FirmwareImage> image, std::string_view fileName,
                           bool reloaded, Time now) {
  now_ = now;
  const std::shared_ptr<const FirmwareImage> kept = image;
  const StartResult r = procedure_.Start(std::move(image));
  if (r == StartResult::kNoImage || r == StartResult::kPortClosed) return r;
  HostEvent named{HostEventKind::kImageNamed};
  named.detail = fileName;
  named.app = kept->appVersion;
  named.reloaded = reloaded;
  observer_.OnHostEvent(named);
  if (r != StartResult::kStarted) {
    // The start frame did not go out: the device was never told.
    Tell(HostEventKind::kNotCompleted);
    SetRunning(false);
    return r;
  }
  silenceTold_ = false;
  lastHeard_ = now;
  watching_ = true;
  SetRunning(true);
  return r;
}

void HostRun::Receive(std::span<const uint8_t> bytes, Time now) {
  now_ = now;
  bytesIn_ += bytes.size();
  receiver_.Receive(bytes);
}

void HostRun::HandleDeviceStatus(uint8_t sequence, const uint8_t* payload, uint16_t length) {
  Heard();
  procedure_.HandleDeviceStatus(sequence, payload, length);
  if (running_ && procedure_.upgradeDone()) SetRunning(false);
}

void HostRun::HandleDataRequest(uint8_t sequence, const uint8_t* payload) {
  Heard();
  procedure_.HandleDataRequest(sequence, payload);
}

void HostRun::ReportDeviceVersions(const uint8_t* payload, uint16_t length) {
  Heard();
  procedure_.ReportDeviceVersions(payload, length);
}

void HostRun::OnHostEvent(const HostEvent& event) {
  switch (event.kind) {
    case HostEventKind::kVersions:
      replied_ = true;
      break;
    case HostEventKind::kStarted:
      bytesServed_ = 0;
      transferring_ = false;
      requested_ = false;
      furthestOffset_ = 0;
      break;
    // From the first erase-done on, the transfer must move: the device may
    // take as long as it likes to erase (it is heard meanwhile), but
    // reporting the erase done over and over while never asking for data
    // is a stall.
    case HostEventKind::kEraseDone:
      if (running_ && !transferring_) {
        transferring_ = true;
        lastProgress_ = now_;
      }
      break;
    case HostEventKind::kProgress:
      if (event.answered) {
        const uint64_t end = std::min<uint64_t>(uint64_t{event.offset} + event.size, event.total);
        bytesServed_ = std::max(bytesServed_, end);
      }
      // A device that asks for the same piece again and again (every
      // answer lost or refused on its side) is not silent, but the
      // transfer is stuck: only a request further on counts as progress.
      if (running_ && (!requested_ || event.offset > furthestOffset_)) {
        requested_ = true;
        furthestOffset_ = event.offset;
        lastProgress_ = now_;
      }
      break;
    case HostEventKind::kDone:
      if (running_) bytesServed_ = procedure_.image()->length();
      break;
    default:
      break;
  }
  observer_.OnHostEvent(event);
}

void HostRun::Heard() {
  lastHeard_ = now_;
  bytesAtHeard_ = bytesIn_;
  if (running_ && silenceTold_) {
    silenceTold_ = false;
    Tell(HostEventKind::kAnswersAgain);
  }
}

std::optional<HostRun::Time> HostRun::giveUpAt() const {
  if (!policy_.giveUpAfter || !watching_ || gaveUp_) return std::nullopt;
  Time at = lastHeard_ + *policy_.giveUpAfter;
  if (transferring_ && running_) at = std::min(at, lastProgress_ + *policy_.giveUpAfter);
  return at;
}

SilenceKind HostRun::SilenceAt(Time now) const {
  // Silence is the want of valid frames: a device that sends only damaged
  // ones is as good as silent.
  if (!replied_) return bytesIn_ == 0 ? SilenceKind::kNoConnectAnswer : SilenceKind::kNoValidConnectReply;
  if (now - lastHeard_ >= *policy_.giveUpAfter) {
    return bytesIn_ > bytesAtHeard_ ? SilenceKind::kOnlyDamaged : SilenceKind::kSilent;
  }
  return requested_ ? SilenceKind::kStuck : SilenceKind::kNoDataAfterErase;
}

std::optional<HostRun::Time> HostRun::Watch(Time now) {
  now_ = now;
  std::optional<Time> due;
  if (policy_.tellAfter && running_) {
    const auto limit = *policy_.tellAfter;
    const auto quiet = now - lastHeard_;
    if (quiet < limit) {
      due = lastHeard_ + limit;
    } else {
      if (!silenceTold_) {
        silenceTold_ = true;
        HostEvent e{HostEventKind::kSilent};
        e.seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        observer_.OnHostEvent(e);
      }
      // Nothing more to say until the device answers again; then a new
      // silence is watched from its last frame.
      due = now + limit;
    }
  }
  if (const std::optional<Time> at = giveUpAt()) {
    if (now >= *at) {
      gaveUp_ = true;
      HostEvent e{HostEventKind::kGaveUp};
      e.silence = SilenceAt(now);
      e.offset = furthestOffset_;
      observer_.OnHostEvent(e);
    } else {
      due = due ? std::min(*due, *at) : *at;
    }
  }
  return due;
}

void HostRun::DeviceLost(std::string_view reason) {
  HostEvent e{HostEventKind::kLost};
  e.detail = reason;
  observer_.OnHostEvent(e);
  Failed();
}

void HostRun::LinkClosed() { Failed(); }

void HostRun::Failed() {
  if (!running_) return;
  Tell(HostEventKind::kNotCompleted);
  SetRunning(false);
}

void HostRun::SetRunning(bool running) {
  if (running_ == running) return;
  running_ = running;
  Tell(running ? HostEventKind::kTransferBegan : HostEventKind::kTransferEnded);
}

}  // namespace kyt
