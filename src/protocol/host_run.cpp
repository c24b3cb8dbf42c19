#include "protocol/host_run.h"

#include <algorithm>
#include <utility>

namespace kyt {
namespace {

// A frame that only the host sends, coming back (a line that loops back, a
// modem that echoes): the host's connect frame itself, the commands that
// only the host sends, and data frames, which carry more than a request's
// 8 bytes.
bool IsHostsOwnFrame(uint8_t command, uint8_t sequence, const uint8_t* payload, uint16_t length) {
  switch (command) {
    case CMD_START:
    case CMD_ERASE_ACK:
      return true;
    case CMD_DATA:
      return length != 8;
    case CMD_CONNECT:
      return sequence == 0 && length == 1 && payload[0] == 0x00;
    default:
      return false;
  }
}

bool IsKnownCommand(uint8_t command) {
  return command == CMD_STATUS || command == CMD_DATA || command == CMD_CONNECT;
}

}  // namespace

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
  if (!running_) {
    phase_ = Phase::kConnect;
    framed_ = false;
    lastFrame_.reset();
    bytesAtFrame_ = bytesIn_;
    echoesSinceFrame_ = unknownSinceFrame_ = 0;
    Moved();
  }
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
  if (procedure_.versionsReceived()) named.deviceApp = procedure_.appVersion();
  observer_.OnHostEvent(named);
  if (r != StartResult::kStarted) {
    // The start frame did not go out: the device was never told.
    Tell(HostEventKind::kNotCompleted);
    SetRunning(false);
    phase_ = Phase::kEnded;
    return r;
  }
  silenceTold_ = false;
  eraseLongTold_ = false;
  lastHeard_ = now;
  watching_ = true;
  phase_ = Phase::kErase;
  startedAt_ = now;
  lastLife_ = now;
  Moved();
  SetRunning(true);
  return r;
}

void HostRun::Receive(std::span<const uint8_t> bytes, Time now) {
  now_ = now;
  bytesIn_ += bytes.size();
  receiver_.Receive(bytes);
}

void HostRun::HandleFrame(uint8_t command, uint8_t sequence, const uint8_t* payload, uint16_t length) {
  // Never the device's: neither life nor an answer.
  if (IsHostsOwnFrame(command, sequence, payload, length)) {
    ++echoesSinceFrame_;
    return;
  }
  if (!IsKnownCommand(command)) {
    ++unknownSinceFrame_;
    unknownCommand_ = command;
    return;
  }
  Heard();
  // What the frame is until the procedure's events say more: the upgrade
  // moves on only on the events below.
  switch (command) {
    case CMD_STATUS:
      idle_ = Idle::kOtherStatus;
      break;
    case CMD_DATA:
      idleOffset_ = GetU32(payload);
      idle_ = phase_ != Phase::kTransfer         ? Idle::kRequestEarly
              : idleOffset_ >= procedure_.image()->length() ? Idle::kRequestPastEnd
                                                            : Idle::kRequestBehind;
      break;
    default:
      idle_ = Idle::kConnectReply;
      break;
  }
  procedure_.HandleFrame(command, sequence, payload, length);
  if (running_ && complete_) {
    SetRunning(false);
    phase_ = Phase::kEnded;
  }
}

void HostRun::OnHostEvent(const HostEvent& event) {
  switch (event.kind) {
    case HostEventKind::kVersions:
      // The reply that lets an upgrade start; after the start a reply
      // moves nothing on.
      if (event.valid && phase_ == Phase::kConnect) Moved();
      break;
    case HostEventKind::kStarted:
      served_.Clear();
      complete_ = false;
      neverServed_ = {};
      requested_ = false;
      furthestOffset_ = 0;
      break;
    case HostEventKind::kErasing:
      // The device may take its time to erase while it says so, but no
      // longer than the erase bound.
      if (phase_ == Phase::kErase && now_ - startedAt_ < policy_.eraseBound) lastLife_ = now_;
      idle_ = Idle::kErasing;
      break;
    case HostEventKind::kEraseDone:
      if (running_ && phase_ == Phase::kErase) {
        phase_ = Phase::kTransfer;
        Moved();
      } else {
        idle_ = Idle::kEraseDone;
      }
      break;
    case HostEventKind::kProgress:
      if (event.answered) {
        const uint64_t end = std::min<uint64_t>(uint64_t{event.offset} + event.size, event.total);
        served_.Add(event.offset, static_cast<uint32_t>(end));
      }
      // A device that asks for the same piece again and again (every
      // answer lost or refused on its side), or for pieces past the end,
      // is not silent, but the transfer is stuck: only a request inside
      // the image and further on than any before counts as progress.
      if (running_ && phase_ == Phase::kTransfer && event.offset < event.total &&
          (!requested_ || event.offset > furthestOffset_)) {
        requested_ = true;
        furthestOffset_ = event.offset;
        Moved();
      }
      break;
    case HostEventKind::kDone: {
      // The device's word is not enough: every byte it needs must have
      // been served. Blank pieces (all 0xFF, as an erased flash holds) it
      // may leave out.
      const FirmwareImage& image = *procedure_.image();
      neverServed_ = served_.NeverServed(image.bytes);
      if (neverServed_.bytes == 0) {
        complete_ = true;
        break;
      }
      complete_ = false;
      HostEvent incomplete{HostEventKind::kIncomplete};
      incomplete.offset = neverServed_.first;
      incomplete.size = static_cast<uint32_t>(neverServed_.bytes);
      incomplete.total = image.length();
      observer_.OnHostEvent(incomplete);
      Failed();
      return;
    }
    default:
      break;
  }
  observer_.OnHostEvent(event);
}

void HostRun::Heard() {
  lastHeard_ = now_;
  framed_ = true;
  lastFrame_ = now_;
  bytesAtFrame_ = bytesIn_;
  echoesSinceFrame_ = unknownSinceFrame_ = 0;
  if (running_ && silenceTold_) {
    silenceTold_ = false;
    Tell(HostEventKind::kAnswersAgain);
  }
}

void HostRun::Moved() {
  lastMove_ = now_;
  idle_ = Idle::kNone;
}

std::optional<HostRun::Time> HostRun::giveUpAt() const {
  if (!policy_.giveUpAfter || !watching_ || gaveUp_) return std::nullopt;
  const auto limit = *policy_.giveUpAfter;
  switch (phase_) {
    case Phase::kConnect:
    case Phase::kTransfer:
      return lastMove_ + limit;
    case Phase::kErase:
      return std::min(std::max(lastMove_, lastLife_) + limit, startedAt_ + policy_.eraseBound);
    case Phase::kIdle:
    case Phase::kEnded:
      break;
  }
  return std::nullopt;
}

HostEvent HostRun::GaveUpAt(Time now) const {
  HostEvent e{HostEventKind::kGaveUp};
  e.phase = phase_ == Phase::kConnect ? StallPhase::kConnect
            : phase_ == Phase::kErase ? StallPhase::kErase
                                      : StallPhase::kTransfer;
  e.offset = furthestOffset_;
  e.total = procedure_.image()->length();
  const auto limit = *policy_.giveUpAfter;
  // An erase that ran into its bound while the device kept saying so.
  if (phase_ == Phase::kErase && now - startedAt_ >= policy_.eraseBound && idle_ == Idle::kErasing) {
    e.silence = SilenceKind::kEraseTooLong;
    return e;
  }
  // A device that sent nothing the host could use for half the limit or
  // more has stopped, whatever it asked before: silence is the want of a
  // valid frame.
  const bool quiet = !lastFrame_ || *lastFrame_ < lastMove_ || now - *lastFrame_ >= limit / 2;
  if (quiet) {
    if (unknownSinceFrame_ != 0) {
      e.silence = SilenceKind::kUnknownFrames;
      e.command = unknownCommand_;
    } else if (echoesSinceFrame_ != 0) {
      e.silence = SilenceKind::kEcho;
    } else if (bytesIn_ > bytesAtFrame_) {
      e.silence = phase_ == Phase::kConnect && !framed_ ? SilenceKind::kNoValidConnectReply
                                                        : SilenceKind::kOnlyDamaged;
    } else {
      e.silence = phase_ == Phase::kConnect && !framed_ ? SilenceKind::kNoConnectAnswer : SilenceKind::kSilent;
    }
    // As long as it has been, up to the limit: a frame before the last
    // move (the reply before the start) is silence since the move.
    e.quietMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::min<std::chrono::steady_clock::duration>(now - lastFrame_.value_or(lastMove_), limit))
                    .count();
    return e;
  }
  // The device keeps talking, but nothing it says moves the upgrade on.
  switch (idle_) {
    case Idle::kConnectReply:
      e.silence = phase_ == Phase::kConnect ? SilenceKind::kNoConnectReply : SilenceKind::kConnectReplies;
      break;
    case Idle::kRequestBehind:
      e.silence = SilenceKind::kStuck;
      e.offset = idleOffset_;
      break;
    case Idle::kRequestPastEnd:
      e.silence = SilenceKind::kPastEnd;
      e.offset = idleOffset_;
      break;
    default:
      e.silence = phase_ == Phase::kConnect    ? SilenceKind::kNoConnectReply
                  : phase_ != Phase::kTransfer ? SilenceKind::kStatusOnly
                  : requested_                 ? SilenceKind::kStatusOnly
                                               : SilenceKind::kNoDataAfterErase;
      break;
  }
  return e;
}

std::optional<HostRun::Time> HostRun::Watch(Time now) {
  now_ = now;
  std::optional<Time> due;
  auto dueAt = [&due](Time at) { due = due ? std::min(*due, at) : at; };
  if (policy_.tellAfter && running_) {
    const auto limit = *policy_.tellAfter;
    const auto quiet = now - lastHeard_;
    if (quiet < limit) {
      dueAt(lastHeard_ + limit);
    } else {
      if (!silenceTold_) {
        silenceTold_ = true;
        HostEvent e{HostEventKind::kSilent};
        e.seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        observer_.OnHostEvent(e);
      }
      // Nothing more to say until the device answers again; then a new
      // silence is watched from its last frame.
      dueAt(now + limit);
    }
    // The erase, told once when it runs past its bound; the transfer goes
    // on when the device reports it done.
    if (phase_ == Phase::kErase && !eraseLongTold_) {
      if (now - startedAt_ >= policy_.eraseBound) {
        eraseLongTold_ = true;
        HostEvent e{HostEventKind::kEraseLong};
        e.seconds = std::chrono::duration_cast<std::chrono::seconds>(policy_.eraseBound).count();
        observer_.OnHostEvent(e);
      } else {
        dueAt(startedAt_ + policy_.eraseBound);
      }
    }
  }
  if (const std::optional<Time> at = giveUpAt()) {
    if (now >= *at) {
      gaveUp_ = true;
      observer_.OnHostEvent(GaveUpAt(now));
    } else {
      dueAt(*at);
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
  phase_ = Phase::kEnded;
}

void HostRun::SetRunning(bool running) {
  if (running_ == running) return;
  running_ = running;
  Tell(running ? HostEventKind::kTransferBegan : HostEventKind::kTransferEnded);
}

}  // namespace kyt
