/*
 * Stands between the frame receiver and the procedure: each frame first refreshes the time the
 * device was last heard, then goes on to the procedure. Start opens a transfer; a done report, a
 * refused start frame or a lost link ends it. CheckStall must be called again and again by the
 * owner, as nothing here runs a timer. SetRunning is the one place where running_ changes.
 */
#include "protocol/upgrade_session.h"

#include <cstdio>
#include <string>
#include <utility>

#include "common/messages.h"
#include "common/version_text.h"

namespace kyt {

UpgradeSession::UpgradeSession(EventLog& log, UpgradeProcedure& procedure, SteadyClock now,
                               int64_t stallLimitMs)
    : log_(log), procedure_(procedure), now_(std::move(now)), stallLimitMs_(stallLimitMs) {}

StartResult UpgradeSession::Start(std::shared_ptr<const FirmwareImage> image,
                                  std::string_view fileName, bool reloaded) {
  // The procedure takes over `image` by move, so this second reference keeps the version readable
  // for the log line. It is read only after the kNoImage return, which covers a null image.
  const std::shared_ptr<const FirmwareImage> kept = image;
  const StartResult r = procedure_.OnBnClickedStartUpgrade(std::move(image));
  if (r == StartResult::kNoImage || r == StartResult::kPortClosed) return r;
  // The version first: a long file name is what the line's limit cuts.
  std::string line = log_.Text(Msg::kFirmwareLine);
  line += kept->appVersion != 0 ? FormatVersion(kept->appVersion) : std::string(log_.Text(Msg::kFirmwareVersionMissing));
  line += log_.Text(reloaded ? Msg::kFirmwareFileReloaded : Msg::kFirmwareFile);
  line += fileName;
  log_.AppendLog(line);
  // Failed() would not do here: it says nothing when no transfer was running, which is the usual
  // state before a start.
  if (r != StartResult::kStarted) {
    // The start frame did not go out: the device was never told.
    log_.AppendLog(log_.Text(Msg::kUpgradeNotCompleted));
    SetRunning(false);
    return r;
  }
  // A start during a running transfer also begins a new silence count, but SetRunning then sees no
  // change and does not call the callback.
  stallReported_ = false;
  lastHeardMs_ = now_();
  SetRunning(true);
  return r;
}

void UpgradeSession::HandleDeviceStatus(uint8_t sequence, const uint8_t* payload,
                                        uint16_t length) {
  // Comes before the procedure, so that the line about the device answering again stands above
  // whatever the procedure logs for this frame.
  Heard();
  procedure_.HandleDeviceStatus(sequence, payload, length);
  // upgradeDone() is asked only after the procedure has handled the frame, since that call is what
  // can set it.
  if (running_ && procedure_.upgradeDone()) SetRunning(false);
}

void UpgradeSession::HandleDataRequest(uint8_t sequence, const uint8_t* payload) {
  Heard();
  procedure_.HandleDataRequest(sequence, payload);
}

void UpgradeSession::ReportDeviceVersions(const uint8_t* payload, uint16_t length) {
  Heard();
  procedure_.ReportDeviceVersions(payload, length);
}

void UpgradeSession::Heard() {
  lastHeardMs_ = now_();
  if (running_ && stallReported_) {
    stallReported_ = false;
    log_.AppendLog(log_.Text(Msg::kDeviceAnswersAgain));
  }
}

// With a limit of 10000, a device last heard at 5000 and a clock at 9000, quiet is 4000 and the
// next check is due in 6000. At 15000 the silence is logged, once.
int64_t UpgradeSession::CheckStall() {
  if (!running_) return -1;
  const int64_t quiet = now_() - lastHeardMs_;
  if (quiet < stallLimitMs_) return stallLimitMs_ - quiet;
  if (!stallReported_) {
    stallReported_ = true;
    char line[160];
    // The message is itself the format and must take one std::size_t, the limit in whole seconds:
    // 10000 gives 10.
    std::snprintf(line, sizeof line, log_.Text(Msg::kDeviceSilent), static_cast<std::size_t>(stallLimitMs_ / 1000));
    log_.AppendLog(line);
  }
  // Nothing more to say until the device answers again; then a new silence
  // is watched from its last frame.
  return stallLimitMs_;
}

// The reason is logged even when no transfer runs; only the line that Failed() adds depends on
// one.
void UpgradeSession::DeviceLost(std::string_view reason) {
  std::string line = log_.Text(Msg::kDeviceLost);
  line += log_.Text(Msg::kDetailHead);
  line += reason;
  line += log_.Text(Msg::kDetailTail);
  log_.AppendLog(line);
  Failed();
}

void UpgradeSession::Disconnected() { Failed(); }

void UpgradeSession::LinkClosed() { Failed(); }

void UpgradeSession::Failed() {
  // Several reports of one loss, such as DeviceLost followed by LinkClosed, thus log the failure
  // once.
  if (!running_) return;
  log_.AppendLog(log_.Text(Msg::kUpgradeNotCompleted));
  SetRunning(false);
}

void UpgradeSession::SetRunning(bool running) {
  if (running_ == running) return;
  // Set before the callback, so that a callback which asks running() gets the new state.
  running_ = running;
  if (runningChanged_) runningChanged_(running);
}

}  // namespace kyt
