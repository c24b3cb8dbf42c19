#include "dialog/dialog_logic.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/messages.h"
#include "base/utf8_path.h"
#include "platform/append_file.h"
#include "platform/host_name.h"
#include "protocol/host_log.h"

namespace kyt {

DialogLogic::DialogLogic(DialogView& view, DialogServices services)
    : view_(view),
      services_(std::move(services)),
      log_(services_.clock, view, services_.language),
      loader_(log_),
      catalogue_(log_, loader_, view, services_.launcher),
      discovery_(services_.ports, view, log_, services_.link),
      host_(services_.link, [this] { return discovery_.DevicePortName(); }, *this,
            SilencePolicy{.tellAfter = std::chrono::milliseconds(services_.stallLimitMs)}) {}

DialogLogic::~DialogLogic() = default;

void DialogLogic::OnInitDialog(std::optional<std::string> workDir) {
  EnumerateSerialPorts();
  // The working directory of the process now, not the executable's folder.
  if (!services_.recordPath.empty()) {
    const auto path = PathFromUtf8(services_.recordPath);
    recordPath_ = path.is_relative() && workDir ? Utf8FromPath(PathFromUtf8(*workDir) / path)
                                                : services_.recordPath;
    // The record names the file's own digest as well.
    loader_.SetFileDigestWanted(true);
  }
  catalogue_.SetWorkDir(std::move(workDir));
  view_.SelectFirmware(0);
  ReportMissingFirmwareFolder();
  catalogue_.FetchLatestFirmware([this] { OnFirmwareFilesChanged(); });
  // Runs at once: it sees the folder as it is before the fetch changes it.
  catalogue_.RefreshFirmwareList();
}

void DialogLogic::EnumerateSerialPorts() {
  discovery_.EnumerateSerialPorts();
  // A run that no longer finds the device has closed the link.
  if (host_.running() && !services_.link.IsOpen()) {
    ending_ = {kExitUnplugged, "the device's port left the port list during the upgrade"};
    host_.LinkClosed();
  }
}

void DialogLogic::OnBnClickedConnect() {
  // A new connect, opened or not, shows nothing of the last upgrade.
  if (!host_.running()) view_.SetProgressPosition(0);
  (void)host_.Connect(services_.clock.SteadyNow());
}

void DialogLogic::OnBnClickedDisconnect() {
  // An upgrade cut off mid-way leaves no part-filled bar behind.
  if (host_.running()) view_.SetProgressPosition(0);
  services_.link.Close();
  log_.AppendLog(log_.Text(Msg::kDisconnected));
  ending_ = {kExitUserStopped, "disconnected by the user during the upgrade"};
  host_.LinkClosed();
}

void DialogLogic::RefreshFirmwareList() {
  ReportMissingFirmwareFolder();
  catalogue_.RefreshFirmwareList();
}

void DialogLogic::FetchLatestFirmware() {
  ReportMissingFirmwareFolder();
  catalogue_.FetchLatestFirmware([this] { OnFirmwareFilesChanged(); });
}

void DialogLogic::ReportMissingFirmwareFolder() {
  // Without a working directory the catalogue says so itself.
  if (!catalogue_.workDir()) return;
  const std::filesystem::path folder = catalogue_.FirmwareFolder();
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return;
  log_.AppendLog(log_.Text(Msg::kFirmwareFolderMissing) + Utf8FromPath(folder));
}

void DialogLogic::OnFirmwareFilesChanged() {
  // The list stays as it is while a transfer runs: it names what is flashed.
  if (host_.running()) {
    log_.AppendLog(log_.Text(Msg::kFilesChangedDuringTransfer));
    return;
  }
  catalogue_.RefreshFirmwareList();
}

void DialogLogic::OnBnClickedStartUpgrade() {
  LoadResult reload = LoadResult::kOk;
  const FirmwareCatalogue::FileCheck check = catalogue_.CheckChosenFile(&reload);
  if (check == FirmwareCatalogue::FileCheck::kNoRow || check == FirmwareCatalogue::FileCheck::kGone) return;
  const FirmwareEntry& entry = catalogue_.entries()[*catalogue_.chosenRow()];
  // The image loaded now is the one served until the next start, whatever
  // is loaded meanwhile.
  const std::shared_ptr<const FirmwareImage> image = loader_.image();
  Transfer next;
  if (image && image->length() != 0) {
    next.port = discovery_.DevicePortName().value_or("");
    if (!recordPath_.empty()) next.image = FactsOf(entry.path, *image);
    next.firmwarePath = entry.path;
    next.startedAt = services_.clock.SteadyNow();
  }
  // A transfer under way that this start replaces, with what it served.
  std::optional<Transfer> previous;
  if (host_.running()) {
    previous = std::exchange(transfer_, std::nullopt);
    if (previous) previous->bytes = host_.bytesServed();
  }
  transfer_ = std::move(next);
  ending_ = {kExitUnplugged, "the start frame could not be sent"};
  const StartResult r = host_.Start(image, entry.fileName, check == FirmwareCatalogue::FileCheck::kReloaded,
                                    services_.clock.SteadyNow());
  if (r == StartResult::kNoImage || r == StartResult::kPortClosed) {
    // Refused: nothing was sent, and a transfer under way goes on.
    transfer_ = std::move(previous);
  } else {
    if (previous) Record(*previous, kExitUserStopped, "started again by the user before the upgrade had ended");
    // A start frame that did not go out while no transfer ran: the host run
    // did not start one, so it reports no end.
    if (r == StartResult::kWriteFailed && transfer_) {
      transfer_->bytes = host_.bytesServed();
      Record(*transfer_, ending_.status, ending_.reason);
      transfer_.reset();
    }
  }
  ending_ = {};
  CheckStall();
}

void DialogLogic::OnCbnSelchangeFirmware(int index) {
  // -1 (nothing chosen) becomes 0xFFFFFFFF, which the index check refuses.
  (void)catalogue_.LoadFirmware(static_cast<uint32_t>(index));
}

void DialogLogic::DeviceLost(std::string_view reason) {
  ending_ = {kExitUnplugged, "the device was unplugged during the upgrade: " + std::string(reason)};
  host_.DeviceLost(reason);
}

void DialogLogic::CheckStall() {
  const Clock::SteadyTime now = services_.clock.SteadyNow();
  const std::optional<Clock::SteadyTime> due = host_.Watch(now);
  view_.ScheduleStallCheck(due ? std::chrono::ceil<std::chrono::milliseconds>(*due - now).count() : -1);
}

void DialogLogic::OnDialogEnding() {
  if (!host_.running() || !transfer_) return;
  transfer_->bytes = host_.bytesServed();
  Record(*transfer_, kExitUserStopped, "the window was closed during the upgrade");
  transfer_.reset();
}

void DialogLogic::OnRunningChanged(bool running) {
  view_.ShowTransferRunning(running);
  if (running) return;
  view_.ScheduleStallCheck(-1);
  if (!transfer_) return;
  transfer_->bytes = host_.bytesServed();
  if (host_.upgradeComplete()) {
    Record(*transfer_, kExitOk, "upgrade complete");
  } else {
    Record(*transfer_, ending_.status == kExitOk ? kExitUnplugged : ending_.status, ending_.reason);
  }
  transfer_.reset();
}

std::optional<std::string> RecordFileProblem(const std::string& path, Language language) {
  platform::AppendFile file;
  std::string error;
  if (file.Open(path, &error)) return std::nullopt;
  return std::string(Text(language, Msg::kRecordFailed)) + path + Text(language, Msg::kDetailHead) + error +
         Text(language, Msg::kDetailTail);
}

void ShowHostProgress(ProgressView& bar, const HostEvent& event) {
  switch (event.kind) {
    case HostEventKind::kStarted:
      // Never an empty range, even for a tiny image.
      bar.SetProgressRange(std::max<uint32_t>(1, event.total / 100));
      bar.SetProgressPosition(0);
      return;
    case HostEventKind::kProgress:
      bar.SetProgressPosition(std::min(event.offset / 100, bar.ProgressMaximum()));
      return;
    case HostEventKind::kDone:
      bar.SetProgressPosition(bar.ProgressMaximum());
      return;
    default:
      return;
  }
}

void DialogLogic::OnHostEvent(const HostEvent& event) {
  LogHostEvent(log_, event);
  ShowHostProgress(view_, event);
  switch (event.kind) {
    case HostEventKind::kTransferBegan:
      OnRunningChanged(true);
      break;
    case HostEventKind::kTransferEnded:
      OnRunningChanged(false);
      break;
    case HostEventKind::kIncomplete:
      ending_ = {kExitIncomplete, "the device " + NeverAskedReason(event.size, event.offset)};
      break;
    default:
      break;
  }
}

void DialogLogic::Record(const Transfer& transfer, int status, const std::string& reason) {
  if (recordPath_.empty()) return;
  DeviceOutcome o;
  o.port = transfer.port;
  o.status = status;
  o.result = ResultName(status);
  o.message = reason;
  o.bytes = transfer.bytes;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock.SteadyNow() - transfer.startedAt);
  o.seconds = static_cast<double>(std::max<int64_t>(elapsed.count(), 0)) / 1000.0;
  o.bytesPerSecond = o.seconds > 0 ? static_cast<double>(o.bytes) / o.seconds : 0;
  // The unit, by its port's USB identity as the last discovery listed it.
  for (const SerialPortEntry& row : discovery_.table().rows) {
    if (row.portName == transfer.port) o.usb = row.usb;
  }
  o.station = platform::HostName();
  const UpgradeProcedure& procedure = host_.procedure();
  if (procedure.versionsReceived()) {
    o.deviceBoot = procedure.bootVersion();
    o.deviceApp = procedure.appVersion();
  }
  // Opened for each line: a file moved or removed meanwhile is made again,
  // and nothing stays open between upgrades.
  platform::AppendFile file;
  std::string error;
  // Its line appended to the firmware file would spoil that for the next
  // upgrade, also when the record names it through a link.
  std::error_code ec;
  if (std::filesystem::equivalent(PathFromUtf8(recordPath_), PathFromUtf8(transfer.firmwarePath), ec)) {
    error = "it is the firmware file";
  } else if (file.Open(recordPath_, &error) && file.Append(RecordLine(UtcText(services_.clock.WallNow()), o, transfer.image), &error)) return;
  std::string line = log_.Text(Msg::kRecordFailed);
  line += recordPath_;
  line += log_.Text(Msg::kDetailHead);
  line += error;
  line += log_.Text(Msg::kDetailTail);
  log_.AppendLog(line);
}

}  // namespace kyt
