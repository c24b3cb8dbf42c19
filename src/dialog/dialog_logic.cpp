#include "dialog/dialog_logic.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/messages.h"
#include "common/utf8_path.h"
#include "platform/append_file.h"

namespace kyt {

int64_t SteadyClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

DialogLogic::DialogLogic(DialogView& view, DialogServices services)
    : view_(view),
      services_(std::move(services)),
      log_(services_.clock, view, services_.language),
      loader_(log_),
      catalogue_(log_, loader_, view, services_.launcher),
      discovery_(services_.ports, view, log_, services_.link),
      procedure_(log_, view, services_.link, [this] { return discovery_.DevicePortName(); }),
      session_(log_, procedure_, services_.steadyMs, services_.stallLimitMs),
      receiver_(session_) {
  procedure_.SetListener(this);
  session_.SetRunningChanged([this](bool running) { OnRunningChanged(running); });
}

DialogLogic::~DialogLogic() {
  procedure_.SetListener(nullptr);
  session_.SetRunningChanged({});
}

void DialogLogic::OnInitDialog(std::optional<std::string> workDir) {
  EnumerateSerialPorts();
  // The working directory of the process now, not the executable's folder.
  if (!services_.recordPath.empty()) {
    const auto path = PathFromUtf8(services_.recordPath);
    recordPath_ = path.is_relative() && workDir ? Utf8FromPath(PathFromUtf8(*workDir) / path)
                                                : services_.recordPath;
  }
  catalogue_.SetWorkDir(std::move(workDir));
  view_.SelectFirmware(0);
  FetchLatestFirmware();
  // Runs at once: it sees the folder as it is before the fetch changes it.
  catalogue_.RefreshFirmwareList();
}

void DialogLogic::EnumerateSerialPorts() {
  discovery_.EnumerateSerialPorts();
  // A run that no longer finds the device has closed the link.
  if (session_.running() && !services_.link.IsOpen()) {
    ending_ = {kExitUnplugged, "the device's port left the port list during the upgrade"};
    session_.LinkClosed();
  }
}

void DialogLogic::OnBnClickedConnect() { (void)procedure_.OnBnClickedConnect(); }

void DialogLogic::OnBnClickedDisconnect() {
  services_.link.Close();
  log_.AppendLog(log_.Text(Msg::kDisconnected));
  ending_ = {kExitUserStopped, "disconnected by the user during the upgrade"};
  session_.Disconnected();
}

void DialogLogic::RefreshFirmwareList() { catalogue_.RefreshFirmwareList(); }

void DialogLogic::FetchLatestFirmware() {
  catalogue_.FetchLatestFirmware([this] { OnFirmwareFilesChanged(); });
}

void DialogLogic::OnFirmwareFilesChanged() {
  // The list stays as it is while a transfer runs: it names what is flashed.
  if (session_.running()) {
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
    next.length = image->length();
    next.startedMs = services_.steadyMs();
  }
  // A transfer under way that this start replaces.
  std::optional<Transfer> previous;
  if (session_.running()) previous = std::exchange(transfer_, std::nullopt);
  transfer_ = std::move(next);
  ending_ = {kExitUnplugged, "the start frame could not be sent"};
  const StartResult r =
      session_.Start(image, entry.fileName, check == FirmwareCatalogue::FileCheck::kReloaded);
  if (r == StartResult::kNoImage || r == StartResult::kPortClosed) {
    // Refused: nothing was sent, and a transfer under way goes on.
    transfer_ = std::move(previous);
  } else {
    if (previous) Record(*previous, kExitUserStopped, "started again by the user before the upgrade had ended");
    // A start frame that did not go out while no transfer ran: the session
    // did not start, so it reports no end.
    if (r == StartResult::kWriteFailed && transfer_) {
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
  session_.DeviceLost(reason);
}

void DialogLogic::CheckStall() { view_.ScheduleStallCheck(session_.CheckStall()); }

void DialogLogic::OnDialogEnding() {
  if (!session_.running() || !transfer_) return;
  Record(*transfer_, kExitUserStopped, "the window was closed during the upgrade");
  transfer_.reset();
}

void DialogLogic::OnRunningChanged(bool running) {
  view_.ShowTransferRunning(running);
  if (running) return;
  view_.ScheduleStallCheck(-1);
  if (!transfer_) return;
  if (procedure_.upgradeDone()) {
    transfer_->bytes = transfer_->length;
    Record(*transfer_, kExitOk, "upgrade complete");
  } else {
    Record(*transfer_, ending_.status == kExitOk ? kExitUnplugged : ending_.status, ending_.reason);
  }
  transfer_.reset();
}

void DialogLogic::OnDataRequest(uint32_t offset, uint32_t size, bool answered) {
  if (!answered || !transfer_) return;
  const uint64_t end = std::min<uint64_t>(uint64_t{offset} + size, transfer_->length);
  transfer_->bytes = std::max(transfer_->bytes, end);
}

void DialogLogic::Record(const Transfer& transfer, int status, const std::string& reason) {
  if (recordPath_.empty()) return;
  DeviceOutcome o;
  o.port = transfer.port;
  o.status = status;
  o.result = ResultName(status);
  o.message = reason;
  o.bytes = transfer.bytes;
  o.seconds = static_cast<double>(std::max<int64_t>(services_.steadyMs() - transfer.startedMs, 0)) / 1000.0;
  o.bytesPerSecond = o.seconds > 0 ? static_cast<double>(o.bytes) / o.seconds : 0;
  if (procedure_.versionsReceived()) {
    o.deviceBoot = procedure_.bootVersion();
    o.deviceApp = procedure_.appVersion();
  }
  // Opened for each line: a file moved or removed meanwhile is made again,
  // and nothing stays open between upgrades.
  platform::AppendFile file;
  std::string error;
  if (file.Open(recordPath_, &error) && file.Append(RecordLine(UtcNow(), o, transfer.image), &error)) return;
  std::string line = log_.Text(Msg::kRecordFailed);
  line += recordPath_;
  line += log_.Text(Msg::kDetailHead);
  line += error;
  line += log_.Text(Msg::kDetailTail);
  log_.AppendLog(line);
}

}  // namespace kyt
