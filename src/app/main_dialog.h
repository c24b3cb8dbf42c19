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
#include "dialog/dialog_logic.h"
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
class CkytduvazevudeDlg final : public QDialog, private DialogView {
  Q_OBJECT

 public:
  // A window of its own, with no parent. `context` and the services it points
  // to must outlive the dialog.
  explicit CkytduvazevudeDlg(const AppContext& context);
  ~CkytduvazevudeDlg() override;

  // The event log: every report to the user goes through here.
  void AppendLog(std::string_view text) { logic_.AppendLog(text); }
  void ClearLog() { logic_.ClearLog(); }
  [[nodiscard]] EventLog& eventLog() { return logic_.eventLog(); }

  [[nodiscard]] const FirmwareCatalogue& catalogue() const { return logic_.catalogue(); }
  [[nodiscard]] const FirmwareLoader& loader() const { return logic_.loader(); }
  // The working directory recorded at start-up, nullopt if it was unreadable.
  [[nodiscard]] const std::optional<std::string>& workDir() const { return logic_.catalogue().workDir(); }
  [[nodiscard]] const DialogUnits& units() const { return units_; }

  [[nodiscard]] const DialogLogic& logic() const { return logic_; }
  [[nodiscard]] const PortDiscovery& discovery() const { return logic_.discovery(); }
  [[nodiscard]] const QtSerialLink& link() const { return link_; }
  [[nodiscard]] const UpgradeProcedure& procedure() const { return logic_.procedure(); }
  [[nodiscard]] const HostRun& host() const { return logic_.host(); }

  // The stand-in for the window's system menu: a separator, then the About item.
  [[nodiscard]] QMenu* systemMenu() const { return systemMenu_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Every way of ending the dialog comes here; during a transfer the user
  // is asked first.
  void done(int result) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private slots:
  void OnAbout();
  void OnDeviceLost(const QString& reason);

 private:
  void CreateControls();
  // The question before the dialog ends mid-transfer; true for Yes.
  bool ConfirmQuit();

  // DialogView: what the shared logic does with the widgets.
  void ShowTransferRunning(bool running) override;
  void ScheduleStallCheck(int64_t delayMs) override;

  // DialogView's lists, log and bar.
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

  // The line to the device, then the logic that drives it.
  QtSerialLink link_;
  DialogLogic logic_;
  HotplugMonitor* hotplug_ = nullptr;
};

}  // namespace kyt
