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

class QComboBox;
class QMenu;
class QAction;
class QProgressBar;

namespace kyt {

class LogList;

// The main dialog. Controls carry their numeric ids as object names ("1000",
// "1004", ...). Construction runs the start-up sequence (ports, working
// directory, fetch, catalogue and the load of its last row), so the window
// is complete before it is first shown; run it with exec(). Esc, the close
// box and Enter on anything but a push button end it.
class CkytduvazevudeDlg final : public QDialog, private LogSink, private FirmwareListView {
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

  // The stand-in for the window's system menu: a separator, then the About item.
  [[nodiscard]] QMenu* systemMenu() const { return systemMenu_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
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

 private:
  void CreateControls();
  void OnInitDialog();
  // Fills the port list and logs whether the device's port is there. Runs
  // first at start-up and on "刷新"; port discovery is not built yet.
  void EnumerateSerialPorts();

  // LogSink: rows of the log list.
  void AddLogRow(std::string_view line) override;
  void ClearLogRows() override;
  // FirmwareListView: the firmware list. Nothing done here counts as the
  // user's choice, because only `activated` leads to a load.
  void SetFirmwareItems(const std::vector<std::string>& names) override;
  void SelectFirmware(int index) override;

  const AppContext& context_;
  DialogUnits units_;

  QComboBox* m_portCombo = nullptr;
  QComboBox* m_firmwareCombo = nullptr;
  QProgressBar* m_progress = nullptr;
  LogList* m_logList = nullptr;
  QWidget* m_serialPlaceholder = nullptr;
  QMenu* systemMenu_ = nullptr;
  QAction* aboutAction_ = nullptr;

  EventLog log_;
  FirmwareLoader loader_;
  FirmwareCatalogue catalogue_;
};

}  // namespace kyt
