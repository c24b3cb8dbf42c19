#include "protocol/upgrade_procedure.h"

#include <utility>

namespace kyt {

UpgradeProcedure::UpgradeProcedure(HostObserver& events, SerialLink& link, DevicePortLocator devicePort)
    : events_(events),
      link_(link),
      devicePort_(std::move(devicePort)),
      image_(std::make_shared<const FirmwareImage>()) {}

bool UpgradeProcedure::SendConnect() { return link_.Write(tx_.BuildConnect()); }

ConnectResult UpgradeProcedure::Connect() {
  if (link_.IsOpen()) {
    const bool sent = SendConnect();
    Tell(HostEventKind::kConnectSent);
    return sent ? ConnectResult::kSent : ConnectResult::kWriteFailed;
  }
  std::optional<std::string> port = devicePort_ ? devicePort_() : std::nullopt;
  if (!port) {
    Tell(HostEventKind::kNoDevicePort);
    return ConnectResult::kNoDevicePort;
  }
  std::string error;
  if (!link_.Open(*port, &error)) {
    // Nothing can reach the device, so no connect follows: the reason is
    // what the user needs.
    HostEvent e{HostEventKind::kOpenFailed};
    e.detail = error;
    events_.OnHostEvent(e);
    return ConnectResult::kOpenFailed;
  }
  Tell(HostEventKind::kPortOpened);
  Tell(HostEventKind::kConnectSent);
  return SendConnect() ? ConnectResult::kSent : ConnectResult::kWriteFailed;
}

StartResult UpgradeProcedure::Start(std::shared_ptr<const FirmwareImage> image) {
  if (!image || image->length() == 0) {
    Tell(HostEventKind::kNoImage);
    return StartResult::kNoImage;
  }
  if (!link_.IsOpen()) {
    Tell(HostEventKind::kPortClosed);
    return StartResult::kPortClosed;
  }
  image_ = std::move(image);
  const uint32_t length = image_->length();
  const bool sent = link_.Write(tx_.BuildStart(length));
  eraseOkLogged_ = false;
  upgradeDone_ = false;
  lastOffset_ = 0;
  HostEvent e{HostEventKind::kStarted};
  e.total = length;
  events_.OnHostEvent(e);
  return sent ? StartResult::kStarted : StartResult::kWriteFailed;
}

void UpgradeProcedure::HandleDeviceStatus(uint8_t sequence, const uint8_t* payload,
                                          uint16_t length) {
  // The sequence is remembered for every status frame, whatever it carries,
  // so that only the frame right after it can count as its repeat.
  const bool repeat = sequence == lastStatusSequence_;
  lastStatusSequence_ = sequence;
  if (length != 4 || repeat) return;

  switch (GetU32(payload)) {
    case STATUS_ERASING:
      Tell(HostEventKind::kErasing);
      break;
    case STATUS_ERASE_DONE: {
      HostEvent e{HostEventKind::kEraseDone};
      e.first = !eraseOkLogged_;
      eraseOkLogged_ = true;
      events_.OnHostEvent(e);
      // Every new erase-done is acknowledged: the device asks again when
      // our acknowledge was lost.
      (void)link_.Write(tx_.BuildEraseAck());
      break;
    }
    case STATUS_UPGRADE_DONE:
      upgradeDone_ = true;
      Tell(HostEventKind::kDone);
      break;
    default:
      break;
  }
}

void UpgradeProcedure::HandleDataRequest(uint8_t sequence, const uint8_t* payload) {
  if (sequence == lastRequestSequence_) return;
  lastRequestSequence_ = sequence;

  const uint32_t offset = GetU32(payload);
  const uint32_t size = GetU32(payload + 4);
  bool answered = false;
  // A request at or past the end, or one too large for the transmit buffer,
  // gets no frame; the device then asks again or gives up.
  if (offset < image_->length() && size <= TX_MAX_CHUNK) {
    const FirmwareImage& img = *image_;
    const auto frame =
        tx_.BuildData(offset, size, [&](uint8_t* out) { img.Read(offset, size, out); });
    answered = !frame.empty() && link_.Write(frame);
  }
  lastOffset_ = offset;
  HostEvent e{HostEventKind::kProgress};
  e.offset = offset;
  e.size = size;
  e.total = image_->length();
  e.answered = answered;
  events_.OnHostEvent(e);
}

void UpgradeProcedure::ReportDeviceVersions(const uint8_t* payload, uint16_t length) {
  HostEvent e{HostEventKind::kVersions};
  e.size = length;
  if (length == 4 || length == 8) {
    bootVersion_ = GetU32(payload);
    appVersion_.reset();
    if (length == 8) appVersion_ = GetU32(payload + 4);
    versionsReceived_ = true;
    e.valid = true;
    e.boot = bootVersion_;
    e.app = appVersion_;
  }
  events_.OnHostEvent(e);
}

}  // namespace kyt
