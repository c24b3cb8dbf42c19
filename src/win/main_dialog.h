// The program's one window on Windows: dialog template 102 run by the
// system's dialog manager over the shared dialog logic.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/process_launcher.h"
#include "dialog/dialog_logic.h"
#include "win/com_link.h"
#include "win/window_language.h"

namespace kyt {

// Posted by the serial line's threads: bytes (or a loss) wait to be taken.
inline constexpr UINT WM_SERIAL_RECEIVED = WM_APP + 1;

// What the dialog is given from outside; the services must outlive it.
struct WinContext {
  const Clock& clock;
  ProcessLauncher& launcher;
  PortSource& ports;
  // --record FILE; empty for no record.
  std::string recordPath = {};
  Language language = kOwnLanguage;  // of the log lines and boxes
};

// The main dialog. Run it with DoModal(); its start-up sequence runs before
// the window is first shown. Esc, the close box, the system menu's Close and
// Enter on anything but a push button end it; while a transfer runs each of
// them asks first.
class CkytduvazevudeDlg final : private DialogView {
 public:
  // `resources` in the window's language; they must outlive the dialog.
  CkytduvazevudeDlg(const LocalResources& resources, const WinContext& context);
  ~CkytduvazevudeDlg() override;

  // Runs the dialog until it ends; returns its result (IDOK, IDCANCEL, or
  // -1 when it could not be created).
  INT_PTR DoModal();

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnCommand(int id, int code);
  bool OnSysCommand(WPARAM id);
  void OnDeviceChange(WPARAM eventType);
  // Minimised, the window shows its icon in the middle of its client area.
  void OnPaintIconic();
  // Ends the dialog with `result`, asking first while a transfer runs.
  void EndWith(int result);
  // The question before the dialog ends mid-transfer; true for Yes.
  bool ConfirmQuit();

  // DialogView: what the shared logic does with the controls.
  void ShowTransferRunning(bool running) override;
  void ScheduleStallCheck(int64_t delayMs) override;
  // LogSink: rows of the log list, the newest selected and in view.
  void AddLogRow(std::string_view line) override;
  void ClearLogRows() override;
  // FirmwareListView: the firmware list; nothing done here is the user's choice.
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
  // The log rows that wait, the newest selected and in view, and the bar at
  // its position.
  void DrawPending();

  [[nodiscard]] HWND Item(int id) const { return ::GetDlgItem(hwnd_, id); }

  const LocalResources& resources_;
  HWND hwnd_ = nullptr;
  HICON m_hIcon = nullptr;     // icon 128 at the system's icon size
  HICON smallIcon_ = nullptr;  // icon 128 at the small icon size
  bool asking_ = false;        // the question before ending is shown
  bool drawLater_ = false;     // a transfer runs: the draw timer draws what waits
  std::vector<std::wstring> pendingRows_;  // log rows not yet in the list
  int logExtent_ = 0;  // the widest row of the log list, in pixels: its horizontal scroll extent
  bool newestRowPending_ = false;
  bool positionPending_ = false;
  uint32_t position_ = 0;      // the bar's position to draw

  // The line to the device, then the logic that drives it.
  ComLink link_;
  DialogLogic logic_;
};

}  // namespace kyt
