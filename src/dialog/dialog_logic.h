// The main dialog's logic, the same in every window: the start-up order, what
// each button and list does, the serial side (port discovery and the device's
// host run, whose events it shows as log lines and on the bar), and the
// upgrade record. A window
// gives it its widgets through DialogView and its serial link, forwards its
// events, and keeps to itself only the widgets, the timer and the question
// before it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/event_log.h"
#include "firmware/process_launcher.h"
#include "protocol/upgrade_record.h"
#include "dialog/views.h"
#include "firmware/firmware_catalogue.h"
#include "firmware/image_loader.h"
#include "protocol/host_run.h"
#include "protocol/upgrade_procedure.h"
#include "serial/port_discovery.h"
#include "serial/serial_link.h"

namespace kyt {

// The window as the logic sees it: the log list, the two drop-down lists and
// the error box, the progress bar, and two things of its own.
class DialogView : public LogSink, public FirmwareListView, public PortListView, public ProgressView {
 public:
  // A transfer began (true) or ended (false). While one runs, the firmware
  // list, "刷新固件列表" and "获取最新固件" are disabled.
  virtual void ShowTransferRunning(bool running) = 0;
  // Calls DialogLogic::CheckStall once, `delayMs` milliseconds from now,
  // replacing any call scheduled before; a negative delay cancels it.
  virtual void ScheduleStallCheck(int64_t delayMs) = 0;
};

// The progress bar as a host run's events move it: one step per 100 bytes
// of the image from a start, the requested offset's step on each data
// request, full when the device reports done.
void ShowHostProgress(ProgressView& bar, const HostEvent& event);

// The --record file checked at start-up as kytflash checks it: opened (made
// when it is not there) and closed again. nullopt when it can take the
// record's lines; else the line that says why not, in `language`, to be shown
// before the window ends.
[[nodiscard]] std::optional<std::string> RecordFileProblem(const std::string& path, Language language);

// What the logic is given besides the view. Every reference must outlive it.
struct DialogServices {
  const Clock& clock;         // the log's stamps, the silences, the record's times
  ProcessLauncher& launcher;  // the fetch
  PortSource& ports;          // the system's serial ports
  SerialLink& link;           // the line to the device; its bytes come back through ReceiveBytes
  int64_t stallLimitMs = kSilenceToTell.count();  // silence before the user is told
  // Where each upgrade that ends is recorded (one JSON line, as kytflash's
  // --record writes it); empty for no record. A relative path is taken from
  // the working directory read at start-up.
  std::string recordPath = {};
  Language language = kOwnLanguage;  // of the log lines and boxes
};

class DialogLogic final : private HostObserver {
 public:
  DialogLogic(DialogView& view, DialogServices services);
  ~DialogLogic() override;
  DialogLogic(const DialogLogic&) = delete;
  DialogLogic& operator=(const DialogLogic&) = delete;

  // The dialog's initialisation after the window's own (the firmware list
  // holds its one initial row): the ports, then the working directory
  // (`workDir`, nullopt when it could not be read), row 0 of the firmware
  // list, the fetch, and the catalogue with the load of its last row.
  void OnInitDialog(std::optional<std::string> workDir);

  // What the controls do.
  void EnumerateSerialPorts();  // "刷新", a device plugged in or out
  void OnBnClickedConnect();
  void OnBnClickedDisconnect();
  void RefreshFirmwareList();   // "刷新固件列表"
  void FetchLatestFirmware();   // "获取最新固件"
  void ClearLog() { log_.ClearLog(); }
  // "开始升级": the chosen file as it is on disk now (loaded again if it
  // changed since its load, refused if it is gone), then the upgrade.
  void OnBnClickedStartUpgrade();
  // The user chose row `index` of the firmware list (-1: none).
  void OnCbnSelchangeFirmware(int index);

  // From the serial link: bytes from the device, in order, however the
  // reads split them; and the device gone (`reason` as the link gives it).
  void ReceiveBytes(std::span<const uint8_t> bytes) { host_.Receive(bytes, services_.clock.SteadyNow()); }
  void DeviceLost(std::string_view reason);
  // Due when DialogView::ScheduleStallCheck asked for it.
  void CheckStall();

  // True while a transfer runs: ending the dialog then asks the user first.
  [[nodiscard]] bool transferRunning() const { return host_.running(); }
  // The dialog ends now. A transfer still running is recorded as stopped.
  void OnDialogEnding();

  void AppendLog(std::string_view text) { log_.AppendLog(text); }
  [[nodiscard]] EventLog& eventLog() { return log_; }
  [[nodiscard]] const FirmwareCatalogue& catalogue() const { return catalogue_; }
  [[nodiscard]] const FirmwareLoader& loader() const { return loader_; }
  [[nodiscard]] const PortDiscovery& discovery() const { return discovery_; }
  [[nodiscard]] const UpgradeProcedure& procedure() const { return host_.procedure(); }
  [[nodiscard]] const HostRun& host() const { return host_; }
  // The record file as resolved at start-up; empty for none.
  [[nodiscard]] const std::string& recordPath() const { return recordPath_; }

 private:
  // What is known of the transfer under way, for its record.
  struct Transfer {
    std::string port;
    std::string firmwarePath;  // the file flashed, which the record must never be
    ImageFacts image;
    Clock::SteadyTime startedAt{};
    uint64_t bytes = 0;  // furthest end of an answered request, once it ended
  };
  // How the transfer ends when the host run next says it stopped.
  struct Ending {
    int status = kExitOk;
    std::string reason;
  };

  void OnFirmwareFilesChanged();
  // One line naming the firmware folder when there is none.
  void ReportMissingFirmwareFolder();
  void OnRunningChanged(bool running);
  void Record(const Transfer& transfer, int status, const std::string& reason);

  // HostObserver: the log lines, the progress bar and the transfer's end.
  void OnHostEvent(const HostEvent& event) override;

  DialogView& view_;
  DialogServices services_;
  EventLog log_;
  FirmwareLoader loader_;
  FirmwareCatalogue catalogue_;
  PortDiscovery discovery_;
  HostRun host_;

  std::string recordPath_;
  std::optional<Transfer> transfer_;
  Ending ending_;
};

}  // namespace kyt
