// The program's one window: the serial port and firmware controls, the event
// log and the progress bar, at fixed places given in dialog units.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/dialog_units.h"
#include "common/event_log.h"
#include "common/views.h"
#include "firmware/firmware_catalogue.h"
#include "firmware/image_loader.h"
#include "protocol/frame_receiver.h"
#include "protocol/upgrade_procedure.h"
#include "protocol/upgrade_session.h"
#include "serial/port_discovery.h"
#include "app/qt_serial_link.h"

class QComboBox;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kyt {

class LogList;
class HotplugMonitor;

// The main dialog. Controls carry their numeric ids as object names ("1000",
// "1004", ...). Construction runs the start-up sequence (ports, working
// directory, fetch, catalogue and the load of its last row), so the window
// is complete before it is first shown; run it with exec(). Esc, the close
// box and Enter on anything but a push button end it; while a transfer runs
// each of them asks first.
class CkytduvazevudeDlg final : public QDialog,
                                private LogSink,
                                private FirmwareListView,
                                private PortListView,
                                private ProgressView {
  Q_OBJECT

 public:
  // A window of its own, with no parent. `context` and the services it points
  // to must outlive the dialog.
  explicit CkytduvazevudeDlg(const AppContext& context);
  ~CkytduvazevudeDlg() override;

  // The event log: every report to the user goes through here.
  void AppendLog(std::string_view text) { log_.AppendLog(text); }
  void ClearLog() { log_.ClearLog(); }
  [[nodiscard]] EventLog& eventLog() { return log_; }

  [[nodiscard]] const FirmwareCatalogue& catalogue() const { return catalogue_; }
  [[nodiscard]] const FirmwareLoader& loader() const { return loader_; }
  // The working directory recorded at start-up, nullopt if it was unreadable.
  [[nodiscard]] const std::optional<std::string>& workDir() const { return catalogue_.workDir(); }
  [[nodiscard]] const DialogUnits& units() const { return units_; }

  [[nodiscard]] const PortDiscovery& discovery() const { return discovery_; }
  [[nodiscard]] const QtSerialLink& link() const { return link_; }
  [[nodiscard]] const UpgradeProcedure& procedure() const { return procedure_; }
  [[nodiscard]] const UpgradeSession& session() const { return session_; }

  // The stand-in for the window's system menu: a separator, then the About item.
  [[nodiscard]] QMenu* systemMenu() const { return systemMenu_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Every way of ending the dialog comes here; during a transfer the user
  // is asked first.
  void done(int result) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private slots:
  void OnBnClickedRefreshPorts();
  void OnBnClickedConnect();
  void OnBnClickedDisconnect();
  void OnBnClickedRefreshFirmware();
  void OnBnClickedFetchFirmware();
  void OnBnClickedClearLog();
  void OnBnClickedStartUpgrade();
  void OnCbnSelchangeFirmware(int index);
  void OnAbout();
  void OnDeviceLost(const QString& reason);
  void OnStallCheck();

 private:
  void CreateControls();
  void OnInitDialog();
  // Fills the port list and logs whether the device's port is there. Runs
  // first at start-up, on "刷新" and whenever a port is plugged in or out.
  void EnumerateSerialPorts();
  // Disables what cannot change a running transfer and would only mislead.
  void OnTransferRunning(bool running);
  void ArmStallCheck();
  // The fetch changed the firmware files.
  void OnFirmwareFilesChanged();
  // The question before the dialog ends mid-transfer; true for Yes.
  bool ConfirmQuit();

  // LogSink: rows of the log list.
  void AddLogRow(std::string_view line) override;
  void ClearLogRows() override;
  // FirmwareListView: the firmware list. Nothing done here counts as the
  // user's choice, because only `activated` leads to a load.
  void SetFirmwareItems(const std::vector<std::string>& names) override;
  void SelectFirmware(int index) override;
  // PortListView: the port list and the one error box.
  void SetPortEntries(const std::vector<std::string>& entries) override;
  void SelectPort(int index) override;
  void ShowErrorBox(std::string_view text, std::string_view caption) override;
  // ProgressView: the progress bar 1012.
  void SetProgressRange(uint32_t maximum) override;
  void SetProgressPosition(uint32_t position) override;
  [[nodiscard]] uint32_t ProgressMaximum() const override;

  const AppContext& context_;
  DialogUnits units_;

  QComboBox* m_portCombo = nullptr;
  QComboBox* m_firmwareCombo = nullptr;
  QPushButton* refreshFirmware_ = nullptr;
  QPushButton* fetchFirmware_ = nullptr;
  QTimer* stallTimer_ = nullptr;
  bool asking_ = false;
  QProgressBar* m_progress = nullptr;
  LogList* m_logList = nullptr;
  QWidget* m_serialPlaceholder = nullptr;
  QMenu* systemMenu_ = nullptr;
  QAction* aboutAction_ = nullptr;

  EventLog log_;
  FirmwareLoader loader_;
  FirmwareCatalogue catalogue_;

  // The serial side: one device, one link, one receiver.
  QtSerialLink link_;
  PortDiscovery discovery_;
  UpgradeProcedure procedure_;
  UpgradeSession session_;
  FrameReceiver receiver_;
  HotplugMonitor* hotplug_ = nullptr;
};

}  // namespace kyt
