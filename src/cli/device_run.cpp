/*
 * Takes one device from opening its port through the connect command and, in upgrade mode, the
 * transfer, to a single outcome. Start sends the connect command; after that the loop feeds in
 * bytes, a lost line and the time, and the protocol host reports back through OnHostEvent, which
 * logs the event and moves the run on. Host events are handled without a time of their own, so the
 * entry points store theirs in now_ before calling the host. Every ending goes through Finish,
 * which takes effect once; later bytes, losses, deadlines and signals are then ignored.
 */
#include "cli/device_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "cli/cli_common.h"
#include "platform/port_naming.h"
#include "platform/stop_signals.h"
#include "cli/version_relation.h"
#include "base/version_text.h"
#include "protocol/host_log.h"
#include "serial/port_match.h"

namespace kyt::cli {
namespace {

// The advice begins with its own space, so it can be appended straight to the system's reason; a
// failure without advice adds nothing.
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

// The format must take exactly one double: "%g s" with 2.5 gives "2.5 s". Text beyond 199
// characters is cut.
std::string Format(const char* format, double seconds) {
  char text[200];
  std::snprintf(text, sizeof text, format, seconds);
  return text;
}

// The host run's lines that kytflash prints: the procedure's. The window's
// own lines (the file started, the transfer not completed, the silence
// watch, the device gone) are said by kytflash's result instead; the data
// requests only with --verbose, since the progress line shows them.
bool PrintsLine(HostEventKind kind, bool verbose) {
  switch (kind) {
    case HostEventKind::kProgress:
      return verbose;
    case HostEventKind::kImageNamed:
    case HostEventKind::kNotCompleted:
    case HostEventKind::kSilent:
    case HostEventKind::kEraseLong:
    case HostEventKind::kAnswersAgain:
    case HostEventKind::kLost:
      return false;
    // A kind not listed above is printed, so a newly added one appears in the log unless it gets a
    // case here.
    default:
      return true;
  }
}

}  // namespace

// The port parameter is moved from, so the later initializers read port_ instead. host_ is built
// on *link_, so link_ must be initialized before it. An empty port reaches the host as nullopt.
// The image is dereferenced only in upgrade mode, so a connect run may go without one, but an
// upgrade run may not.
DeviceRun::DeviceRun(Mode mode, std::string port, Duration timeout, Console& console,
                     const Clock& clock, std::shared_ptr<const FirmwareImage> image,
                     std::unique_ptr<DeviceLink> link)
    : mode_(mode),
      port_(std::move(port)),
      timeout_(timeout),
      eraseTimeout_(std::chrono::duration_cast<Duration>(kEraseBound)),
      console_(console),
      image_(std::move(image)),
      sink_(console, port_),
      log_(clock, sink_, console.language()),
      link_(std::move(link)),
      host_(*link_,
            [port = port_] { return port.empty() ? std::nullopt : std::optional<std::string>(port); },
            *this,
            SilencePolicy{.giveUpAfter = timeout}) {}

// The host enforces the bound; the copy kept here is what SilenceMessage quotes, so the two must
// be set together.
void DeviceRun::SetEraseTimeout(Duration bound) {
  eraseTimeout_ = bound;
  host_.SetEraseBound(bound);
}

void DeviceRun::Start(SteadyTime now) {
  now_ = now;
  startedAt_ = now;
  // Identify comes before Connect because a failed open already prints the run's result within
  // this call, and that result carries the identity fields.
  if (!port_.empty()) console_.Identify(port_, UsbJson(usb_), station_);
  switch (host_.Connect(now)) {
    case ConnectResult::kSent:
      return;
    case ConnectResult::kNoDevicePort:
      Finish(kExitNoPort,
             std::string("no KYT device port found (no port named ") + platform::kDevicePortPattern +
                 "; is the device plugged in? `kytflash ports` lists the ports), or give it with "
                 "--port DEV");
      return;
    case ConnectResult::kOpenFailed:
      Finish(kExitNoPort, "cannot open " + port_ + ": " + link_->openError() +
                              OpenAdvice(link_->openFailure(), link_->openError()));
      return;
    case ConnectResult::kWriteFailed:
      Finish(kExitUnplugged, "the device on " + port_ + " does not accept data");
      return;
  }
}

void DeviceRun::OnBytes(std::span<const uint8_t> bytes, SteadyTime now) {
  if (finished_) return;
  now_ = now;
  host_.Receive(bytes, now);
}

void DeviceRun::OnLinkLost(const std::string& reason, SteadyTime now) {
  // A loss reported after the end changes nothing: a device unplugged after a successful upgrade
  // keeps its kExitOk.
  if (finished_) return;
  now_ = now;
  Finish(kExitUnplugged, "the device on " + port_ + " was unplugged (" + reason + ")");
}

// SteadyTime::max() stands for no deadline, both after the end and while the host has no time to
// give up at.
SteadyTime DeviceRun::deadline() const {
  if (finished_) return SteadyTime::max();
  return host_.giveUpAt().value_or(SteadyTime::max());
}

// May be called on every pass of the loop, since it does nothing before the deadline. Once that is
// reached, the host's Watch decides; if it gives up, its kGaveUp event ends the run through
// OnHostEvent.
void DeviceRun::OnTime(SteadyTime now) {
  if (finished_ || now < deadline()) return;
  now_ = now;
  (void)host_.Watch(now);
}

std::string DeviceRun::SilenceMessage(const HostEvent& gaveUp) const {
  const std::string device = "the device on " + port_;
  const std::string limit = Format("%g s", SecondsOf(timeout_));
  // The phase's numeric value indexes this array, so the order must match StallPhase, and a new
  // phase needs an entry here.
  const char* const phases[] = {"while connecting", "during the erase", "during the transfer"};
  const std::string phase = phases[static_cast<int>(gaveUp.phase)];
  const std::string noProgress = device + " made no progress for " + limit + " " + phase + ": ";
  // In tenths, never more than it was: the limit itself for a device that
  // sent nothing since the upgrade last moved.
  const std::string quiet = static_cast<double>(gaveUp.quietMs) + 0.5 >= SecondsOf(timeout_) * 1000
                                ? limit
                                : Format("%g s", static_cast<double>(gaveUp.quietMs / 100) / 10.0);
  switch (gaveUp.silence) {
    case SilenceKind::kNoConnectAnswer:
      return device + " did not answer the connect command within " + limit;
    case SilenceKind::kEcho:
      return device + (gaveUp.phase == StallPhase::kConnect
                           ? " did not answer the connect command within " + limit
                           : " went silent for " + quiet + " " + phase) +
             ": only the host's own frames came back (the line loops back: a loop-back plug, or a modem "
             "that echoes)";
    case SilenceKind::kNoValidConnectReply:
      return device + " sent no valid answer to the connect command within " + limit +
             " (it sent bytes, but no frame that checks out as a connect reply)";
    case SilenceKind::kOnlyDamaged:
      return device + " sent no valid frame for " + quiet + " " + phase + " (only damaged ones)";
    case SilenceKind::kUnknownFrames: {
      char command[8];
      std::snprintf(command, sizeof command, "0x%02X", gaveUp.command);
      return device + " sent no frame the host can use for " + quiet + " " + phase +
             ", only frames the host does not know (command " + command + ")";
    }
    case SilenceKind::kSilent:
      return device + " went silent for " + quiet + " " + phase;
    case SilenceKind::kNoConnectReply:
      return device + " did not reply to the connect command within " + limit +
             " (it sent other frames: is it still in an upgrade?)";
    case SilenceKind::kEraseTooLong:
      return device + Format(" still reports erasing its flash after %g s (--erase-timeout)", SecondsOf(eraseTimeout_));
    case SilenceKind::kConnectReplies:
      return noProgress + "it answers the connect command again and again";
    case SilenceKind::kStatusOnly:
      return noProgress + "it sends status reports that do not move it on";
    case SilenceKind::kNoDataAfterErase:
      return noProgress + "it reports its erase done but asks for no data";
    case SilenceKind::kPastEnd:
      return noProgress + "it asks only for pieces past the image's end (offset " + std::to_string(gaveUp.offset) +
             " of " + std::to_string(gaveUp.total) + " bytes)";
    case SilenceKind::kStuck:
      // Leaves the switch for the return below. With no default label, a compiler can warn when a
      // new SilenceKind has no case.
      break;
  }
  return noProgress + "it keeps asking for offset " + std::to_string(gaveUp.offset);
}

void DeviceRun::Interrupt(int signal, SteadyTime now) {
  if (finished_) return;
  now_ = now;
  std::string message = "interrupted by " + platform::SignalName(signal);
  // started_ is set only after the host accepted the image, so an interruption while connecting
  // does not speak of a partial image.
  if (started_) message += " during the upgrade: the device on " + port_ + " holds a partial image; upgrade it again";
  Finish(ExitStatusForSignal(signal), message);
}

void DeviceRun::OnHostEvent(const HostEvent& event) {
  // Logged before it is handled, so the event's own line precedes any result that Finish prints
  // because of it.
  if (PrintsLine(event.kind, console_.verbose())) LogHostEvent(log_, event);
  // The kinds share the event's fields: size is the reply's length for kVersions but the requested
  // piece's size for kProgress.
  switch (event.kind) {
    case HostEventKind::kVersions:
      OnDeviceVersions(event.valid, event.size, event.boot, event.app);
      break;
    case HostEventKind::kProgress:
      OnDataRequest(event.offset, event.size, event.answered);
      break;
    case HostEventKind::kDone:
      OnUpgradeDone();
      break;
    case HostEventKind::kIncomplete:
      if (!finished_ && started_) {
        Finish(kExitIncomplete, "the device on " + port_ + " " + NeverAskedReason(event.size, event.offset));
      }
      break;
    case HostEventKind::kGaveUp:
      if (!finished_) Finish(kExitSilent, SilenceMessage(event));
      break;
    default:
      break;
  }
}

void DeviceRun::OnDeviceVersions(bool valid, uint32_t length, uint32_t boot, std::optional<uint32_t> app) {
  // Only the first connect reply counts; a repeated one must not start the transfer a second time.
  if (finished_ || connected_) return;
  connected_ = true;
  console_.Versions(port_, valid, boot, app);
  if (valid) {
    deviceBoot_ = boot;
    deviceApp_ = app;
  }
  // A reply of a wrong length carries no versions: the device answered,
  // but not as a KYT device must, and nothing that makes it erase its
  // flash goes out.
  if (!valid) {
    Finish(kExitSilent, "the device on " + port_ +
                            " answered the connect command without its versions: its reply carries no versions "
                            "(" + std::to_string(length) + " bytes; a KYT device sends 4 or 8)" +
                            (mode_ == Mode::kUpgrade ? "; no upgrade started" : ""));
    return;
  }
  if (mode_ == Mode::kConnect) {
    Finish(kExitOk, "");
    return;
  }
  // What the device runs now, beside what it is given: information for the
  // operator, never a refusal (unless --skip-same or --only-newer asks for one).
  const VersionRelation relation = CompareVersions(image_->appVersion, deviceApp_);
  // The relation is the image's to the device: kNewer means the image is newer. --only-newer
  // therefore also skips when the versions cannot be compared. If both options apply to equal
  // versions, --skip-same is the one named.
  const char* skippedBy = skipSame_ && relation == VersionRelation::kSame      ? "--skip-same"
                          : onlyNewer_ && relation != VersionRelation::kNewer ? "--only-newer"
                                                                              : nullptr;
  skipped_ = skippedBy != nullptr;
  console_.Compare(port_, deviceApp_, image_->appVersion, RelationName(relation), skippedBy);
  if (skipped_) {
    // A skip ends with kExitOk, so it counts as a success in the overall status; skipped_ is what
    // lets Outcome tell it apart.
    Finish(kExitOk, "skipped (" + std::string(skippedBy) + "): " + SkipReason(relation));
    return;
  }
  switch (host_.Start(image_, "", false, now_)) {
    case StartResult::kStarted:
      // started_ and meter_ are set together, which is why the later handlers may use meter_ after
      // checking started_ alone.
      started_ = true;
      meter_.emplace(image_->length());
      break;
    case StartResult::kNoImage:  // ruled out by the load
      Finish(kExitFirmware, "the firmware image is empty");
      break;
    case StartResult::kPortClosed:
    case StartResult::kWriteFailed:
      Finish(kExitUnplugged, "the device on " + port_ + " stopped accepting data");
      break;
  }
}

// A version of 0 is treated as none and becomes empty text. Equal and older images are settled in
// the switch; the rest are told apart below by which side lacks a version, the image's being
// checked first.
std::string DeviceRun::SkipReason(VersionRelation relation) const {
  const std::string image = image_->appVersion != 0 ? FormatVersion(image_->appVersion) : "";
  const std::string device = deviceApp_ && *deviceApp_ != 0 ? FormatVersion(*deviceApp_) : "";
  switch (relation) {
    case VersionRelation::kSame:
      return "the device on " + port_ + " already runs " + device;
    case VersionRelation::kOlder:
      return "the device on " + port_ + " runs " + device + ", newer than the image's " + image;
    default:
      break;
  }
  if (image.empty()) return "the image holds no application version to compare with the device on " + port_;
  if (device.empty()) return "the device on " + port_ + " reported no application version to compare with the image's " + image;
  return "the device on " + port_ + " runs " + device + ", another kind of version than the image's " + image;
}

void DeviceRun::OnDataRequest(uint32_t offset, uint32_t size, bool answered) {
  if (finished_ || !started_) return;
  // An answered request for 512 bytes at offset 4096 counts as 4608 sent, an unanswered one as
  // 4096. Widening the offset before adding keeps a sum beyond 32 bits from wrapping.
  const uint64_t sent = answered ? uint64_t{offset} + size : offset;
  meter_->Update(sent, now_);
  console_.Progress(port_, *meter_, now_);
}

void DeviceRun::OnUpgradeDone() {
  if (finished_ || !started_) return;
  // The bytes it asked for; what it left out is blank (all 0xFF).
  const uint64_t served = host_.bytesServed();
  char summary[200];
  // The time is the whole run from Connect; the rate is the transfer's.
  std::snprintf(summary, sizeof summary, "upgrade complete: %llu bytes in %.2f s (transfer %s) on ",
                static_cast<unsigned long long>(served), SecondsOf(now_ - startedAt_),
                FormatRate(meter_->bytesPerSecond()).c_str());
  // The port is appended outside the fixed buffer, so a long name is not cut.
  std::string message = summary + port_;
  // For an image of 100000 bytes with 98976 served, the message names 1024 blank bytes. The check
  // also keeps the unsigned subtraction from wrapping.
  if (served < meter_->total()) {
    message += "; the other " + std::to_string(meter_->total() - served) + " bytes are blank (0xFF) and were not asked for";
  }
  Finish(kExitOk, message);
}

void DeviceRun::Finish(int status, const std::string& message) {
  if (finished_) return;
  // Set before anything else, so a call that comes back here during the close or the callback
  // returns at once.
  finished_ = true;
  finishedAt_ = now_;
  status_ = status;
  message_ = message;
  link_->Close();
  // The callback receives this run, so status, message and end time must be stored before it.
  // Without a callback the run counts as recorded.
  const bool recorded = !onFinish_ || onFinish_(*this);
  // For a single device, a success whose record failed is printed with kExitFirmware; status_
  // keeps its value. A failed run keeps its own status, which says more than the missing record
  // would.
  if (!recorded && !console_.manyDevices() && status == kExitOk) {
    console_.Result(port_, kExitFirmware, message + "; its record line was not written");
    return;
  }
  console_.Result(port_, status, message);
}

// Meant for after Finish, which sets the status, message and end time read here.
DeviceOutcome DeviceRun::Outcome() const {
  DeviceOutcome o;
  o.port = port_;
  o.status = status_;
  o.result = skipped_ ? "skipped" : ResultName(status_);
  o.message = message_;
  o.deviceBoot = deviceBoot_;
  o.deviceApp = deviceApp_;
  o.usb = usb_;
  o.station = station_;
  // Without a meter no transfer began, as for a connect run or a skipped device, so bytes and rate
  // are reported as 0.
  o.bytes = meter_ ? host_.bytesServed() : 0;
  o.seconds = SecondsOf(finishedAt_ - startedAt_);
  o.bytesPerSecond = meter_ ? meter_->bytesPerSecond() : 0;
  o.attempt = attempt_;
  return o;
}

}  // namespace kyt::cli
