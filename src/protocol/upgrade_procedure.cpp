#include "protocol/upgrade_procedure.h"

#include <algorithm>
#include <utility>

#include "common/messages.h"
#include "common/version_text.h"

namespace kyt {
namespace {

// After the requested offset, which prints unsigned.
constexpr const char* kMsgProgrammingTail = "Byte";

}  // namespace

UpgradeProcedure::UpgradeProcedure(EventLog& log, ProgressView& progress, SerialLink& link,
                                   DevicePortLocator devicePort)
    : log_(log),
      progress_(progress),
      link_(link),
      devicePort_(std::move(devicePort)),
      image_(std::make_shared<const FirmwareImage>()) {}

bool UpgradeProcedure::SendConnect() { return link_.Write(tx_.BuildConnect()); }

ConnectResult UpgradeProcedure::OnBnClickedConnect() {
  if (link_.IsOpen()) {
    const bool sent = SendConnect();
    log_.AppendLog(log_.Text(Msg::kSendConnect));
    return sent ? ConnectResult::kSent : ConnectResult::kWriteFailed;
  }
  std::optional<std::string> port = devicePort_ ? devicePort_() : std::nullopt;
  if (!port) {
    log_.AppendLog(log_.Text(Msg::kNoDevicePort));
    return ConnectResult::kNoDevicePort;
  }
  std::string error;
  if (!link_.Open(*port, &error)) {
    // Nothing can reach the device, so no connect line follows: the reason
    // is what the user needs.
    std::string line = log_.Text(Msg::kOpenFailed);
    if (!error.empty()) line += ": " + error;
    log_.AppendLog(line);
    return ConnectResult::kOpenFailed;
  }
  log_.AppendLog(log_.Text(Msg::kOpenOk));
  log_.AppendLog(log_.Text(Msg::kSendConnect));
  return SendConnect() ? ConnectResult::kSent : ConnectResult::kWriteFailed;
}

StartResult UpgradeProcedure::OnBnClickedStartUpgrade(std::shared_ptr<const FirmwareImage> image) {
  // Both refusals keep the log, so the lines that explain them stay visible.
  if (!image || image->length() == 0) {
    log_.AppendLog(log_.Text(Msg::kNoFirmwareChosen));
    return StartResult::kNoImage;
  }
  if (!link_.IsOpen()) {
    log_.AppendLog(log_.Text(Msg::kPortClosed));
    return StartResult::kPortClosed;
  }
  image_ = std::move(image);
  const uint32_t length = image_->length();
  const bool sent = link_.Write(tx_.BuildStart(length));
  log_.ClearLog();
  eraseOkLogged_ = false;
  upgradeDone_ = false;
  lastOffset_ = 0;
  // One step per 100 bytes; never an empty range, even for a tiny image.
  progress_.SetProgressRange(std::max<uint32_t>(1, length / 100));
  progress_.SetProgressPosition(0);
  log_.AppendLog(log_.Text(Msg::kStart));
  return sent ? StartResult::kStarted : StartResult::kWriteFailed;
}

void UpgradeProcedure::SetPosition(uint32_t position) {
  progress_.SetProgressPosition(std::min(position, progress_.ProgressMaximum()));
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
      log_.AppendLog(log_.Text(Msg::kErasing));
      break;
    case STATUS_ERASE_DONE:
      if (!eraseOkLogged_) {
        log_.AppendLog(log_.Text(Msg::kEraseOk));
        eraseOkLogged_ = true;
      }
      // Every new erase-done is acknowledged: the device asks again when
      // our acknowledge was lost.
      (void)link_.Write(tx_.BuildEraseAck());
      if (listener_) listener_->OnEraseDone();
      break;
    case STATUS_UPGRADE_DONE:
      log_.AppendLog(log_.Text(Msg::kUpgradeOk));
      progress_.SetProgressPosition(progress_.ProgressMaximum());
      upgradeDone_ = true;
      if (listener_) listener_->OnUpgradeDone();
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

  std::string line(PROGRAMMING_LINE_HEAD);
  line += std::to_string(offset);
  line += kMsgProgrammingTail;
  log_.AppendLog(line);
  SetPosition(offset / 100);
  lastOffset_ = offset;
  if (listener_) listener_->OnDataRequest(offset, size, answered);
}

void UpgradeProcedure::ReportDeviceVersions(const uint8_t* payload, uint16_t length) {
  log_.AppendLog(log_.Text(Msg::kConnected));
  if (length != 4 && length != 8) {
    log_.AppendLog(log_.Text(Msg::kBadParameter));
    if (listener_) listener_->OnDeviceVersions(false, 0, std::nullopt);
    return;
  }
  bootVersion_ = GetU32(payload);
  log_.AppendLog(std::string(log_.Text(Msg::kBootVersion)) + FormatVersion(bootVersion_));
  appVersion_.reset();
  if (length == 8) {
    appVersion_ = GetU32(payload + 4);
    log_.AppendLog(std::string(log_.Text(Msg::kAppVersion)) + FormatVersion(*appVersion_));
  }
  versionsReceived_ = true;
  if (listener_) listener_->OnDeviceVersions(true, bootVersion_, appVersion_);
}

}  // namespace kyt
