#include "cli/device_run.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "cli/cli_common.h"
#include "cli/cli_system.h"
#include "cli/stop_signals.h"
#include "cli/version_relation.h"
#include "common/version_text.h"

namespace kyt::cli {
namespace {

std::string OpenAdvice(OpenFailure failure, const std::string& reason) {
  switch (failure) {
    case OpenFailure::kPermission:
      return " (your user may need to be in the 'dialout' group: sudo usermod -aG dialout $USER,"
             " then log in again)";
    case OpenFailure::kBusy:
      // On Linux the reason names the holder, and says itself what to do
      // about ModemManager; a Windows reason names nobody.
      if (reason.find(": held by ") == std::string::npos) {
        return " (another program is using the port; close it and try again)";
      }
      return reason.find("ModemManager") == std::string::npos ? " (close it and try again)" : "";
    default:
      return "";
  }
}

std::string Format(const char* format, double seconds) {
  char text[200];
  std::snprintf(text, sizeof text, format, seconds);
  return text;
}

}  // namespace

DeviceRun::DeviceRun(Mode mode, std::string port, double timeoutSec, Console& console,
                     const Clock& clock, std::shared_ptr<const FirmwareImage> image,
                     std::unique_ptr<DeviceLink> link)
    : mode_(mode),
      port_(std::move(port)),
      timeoutSec_(timeoutSec),
      console_(console),
      image_(std::move(image)),
      sink_(console, port_),
      log_(clock, sink_, console.language()),
      link_(std::move(link)),
      procedure_(log_, progress_, *link_,
                 [port = port_] {
                   return port.empty() ? std::nullopt : std::optional<std::string>(port);
                 }),
      receiver_(*this) {
  procedure_.SetListener(this);
}

void DeviceRun::Start(double now) {
  now_ = now;
  startedAt_ = now;
  lastValid_ = now;
  switch (procedure_.OnBnClickedConnect()) {
    case ConnectResult::kSent:
      return;
    case ConnectResult::kNoDevicePort:
      Finish(kExitNoPort,
             std::string("no KYT device port found (no port named ") + kDevicePortPattern +
                 "; is the device plugged in? `kytflash ports` lists the ports), or give it with "
                 "--port DEV");
      return;
    case ConnectResult::kOpenFailed:
      Finish(kExitNoPort, "cannot open " + port_ + ": " + link_->openError() +
                              OpenAdvice(link_->openFailure(), link_->openError()));
      return;
    case ConnectResult::kWriteFailed:
      Finish(kExitUnplugged, "the device does not accept data on " + port_);
      return;
  }
}

void DeviceRun::OnBytes(std::span<const uint8_t> bytes, double now) {
  if (finished_) return;
  now_ = now;
  bytesIn_ += bytes.size();
  receiver_.Receive(bytes);
}

void DeviceRun::OnLinkLost(const std::string& reason, double now) {
  if (finished_) return;
  now_ = now;
  Finish(kExitUnplugged, "the device was unplugged (" + reason + ")");
}

double DeviceRun::deadline() const {
  if (finished_) return std::numeric_limits<double>::infinity();
  double at = lastValid_ + timeoutSec_;
  if (transferring_) at = std::min(at, lastProgress_ + timeoutSec_);
  return at;
}

void DeviceRun::OnTime(double now) {
  if (finished_ || now < deadline()) return;
  now_ = now;
  Finish(kExitSilent, SilenceMessage(now));
}

std::string DeviceRun::SilenceMessage(double now) const {
  // Silence is the want of valid frames: a device that sends only damaged
  // ones is as good as silent.
  const bool noise = bytesIn_ > bytesAtValid_;
  if (!connected_) {
    if (bytesIn_ == 0) {
      return Format("the device did not answer the connect command within %g s", timeoutSec_);
    }
    return Format("the device sent no valid answer to the connect command within %g s "
                  "(it sent bytes, but no frame that checks out as a connect reply)",
                  timeoutSec_);
  }
  if (now - lastValid_ >= timeoutSec_) {
    return noise ? Format("the device sent no valid frame for %g s (only damaged ones)", timeoutSec_)
                 : Format("the device went silent for %g s", timeoutSec_);
  }
  if (!requested_) {
    return Format("the transfer made no progress for %g s: the device reports its erase done "
                  "but asks for no data",
                  timeoutSec_);
  }
  return Format("the transfer made no progress for %g s: the device keeps asking for offset ",
                timeoutSec_) +
         std::to_string(furthestOffset_);
}

void DeviceRun::Interrupt(int signal, double now) {
  if (finished_) return;
  now_ = now;
  std::string message = "interrupted by " + SignalName(signal);
  if (started_) message += " during the upgrade: the device holds a partial image; upgrade it again";
  Finish(ExitStatusForSignal(signal), message);
}

void DeviceRun::HandleDeviceStatus(uint8_t sequence, const uint8_t* payload, uint16_t length) {
  lastValid_ = now_;
  bytesAtValid_ = bytesIn_;
  procedure_.HandleDeviceStatus(sequence, payload, length);
}

void DeviceRun::HandleDataRequest(uint8_t sequence, const uint8_t* payload) {
  lastValid_ = now_;
  bytesAtValid_ = bytesIn_;
  procedure_.HandleDataRequest(sequence, payload);
}

void DeviceRun::ReportDeviceVersions(const uint8_t* payload, uint16_t length) {
  lastValid_ = now_;
  bytesAtValid_ = bytesIn_;
  procedure_.ReportDeviceVersions(payload, length);
}

void DeviceRun::OnDeviceVersions(bool valid, uint32_t boot, std::optional<uint32_t> app) {
  if (finished_ || connected_) return;
  connected_ = true;
  console_.Versions(port_, valid, boot, app);
  if (valid) {
    deviceBoot_ = boot;
    deviceApp_ = app;
  }
  if (mode_ == Mode::kConnect) {
    // A reply of a wrong length carries no versions: the device answered,
    // but not as a KYT device must.
    if (valid) {
      Finish(kExitOk, "");
    } else {
      Finish(kExitSilent, "the device's connect reply carries no versions (a reply of a wrong length)");
    }
    return;
  }
  // What the device runs now, beside what it is given: information for the
  // operator, never a refusal (unless --skip-same asks for one).
  const VersionRelation relation = CompareVersions(image_->appVersion, deviceApp_);
  skipped_ = skipSame_ && relation == VersionRelation::kSame;
  console_.Compare(port_, deviceApp_, image_->appVersion, RelationName(relation), skipped_);
  if (skipped_) {
    Finish(kExitOk, "skipped: the device already runs " + FormatVersion(*deviceApp_));
    return;
  }
  switch (procedure_.OnBnClickedStartUpgrade(image_)) {
    case StartResult::kStarted:
      started_ = true;
      meter_.emplace(image_->length());
      break;
    case StartResult::kNoImage:  // ruled out by the load
      Finish(kExitFirmware, "the firmware image is empty");
      break;
    case StartResult::kPortClosed:
    case StartResult::kWriteFailed:
      Finish(kExitUnplugged, "the device stopped accepting data");
      break;
  }
}

void DeviceRun::OnDataRequest(uint32_t offset, uint32_t size, bool answered) {
  if (finished_ || !started_) return;
  // A device that asks for the same piece again and again (every answer
  // lost or refused on its side) is not silent, but the transfer is stuck:
  // only a request further on counts as progress.
  if (!requested_ || offset > furthestOffset_) {
    requested_ = true;
    furthestOffset_ = offset;
    lastProgress_ = now_;
  }
  const uint64_t sent = answered ? uint64_t{offset} + size : offset;
  meter_->Update(sent, now_);
  console_.Progress(port_, *meter_, now_);
}

// From the first erase-done on, the transfer must move: the device may take
// as long as it likes to erase (it is heard meanwhile), but reporting the
// erase done over and over while never asking for data is a stall.
void DeviceRun::OnEraseDone() {
  if (finished_ || !started_ || transferring_) return;
  transferring_ = true;
  lastProgress_ = now_;
}

void DeviceRun::OnUpgradeDone() {
  if (finished_ || !started_) return;
  meter_->Update(meter_->total(), now_);
  console_.Progress(port_, *meter_, now_);
  char summary[160];
  // The time is the whole run from Connect; the rate is the transfer's.
  std::snprintf(summary, sizeof summary, "upgrade complete: %llu bytes in %.2f s (transfer %s)",
                static_cast<unsigned long long>(meter_->total()), now_ - startedAt_,
                FormatRate(meter_->bytesPerSecond()).c_str());
  Finish(kExitOk, summary);
}

void DeviceRun::Finish(int status, const std::string& message) {
  if (finished_) return;
  finished_ = true;
  finishedAt_ = now_;
  status_ = status;
  message_ = message;
  link_->Close();
  const bool recorded = !onFinish_ || onFinish_(*this);
  if (!recorded && !console_.manyDevices() && status == kExitOk) {
    console_.Result(port_, kExitFirmware, message + "; its record line was not written");
    return;
  }
  console_.Result(port_, status, message);
}

DeviceOutcome DeviceRun::Outcome() const {
  DeviceOutcome o;
  o.port = port_;
  o.status = status_;
  o.result = skipped_ ? "skipped" : ResultName(status_);
  o.message = message_;
  o.deviceBoot = deviceBoot_;
  o.deviceApp = deviceApp_;
  o.bytes = meter_ ? meter_->bytes() : 0;
  o.seconds = finishedAt_ - startedAt_;
  o.bytesPerSecond = meter_ ? meter_->bytesPerSecond() : 0;
  return o;
}

}  // namespace kyt::cli
