// The program's one window on Windows: dialog template 102 run by the
// system's dialog manager, wired to the same core as the Linux window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_log.h"
#include "common/process_launcher.h"
#include "common/views.h"
#include "firmware/firmware_catalogue.h"
#include "firmware/image_loader.h"
#include "protocol/frame_receiver.h"
#include "protocol/upgrade_procedure.h"
#include "serial/port_discovery.h"
#include "serial/win32/win32_serial_link.h"

namespace kyt {

// Posted by the serial reader thread: bytes (or a loss) wait to be taken.
inline constexpr UINT WM_SERIAL_RECEIVED = WM_APP + 1;

// What the dialog is given from outside; everything must outlive it.
struct WinContext {
  const Clock& clock;
  ProcessLauncher& launcher;
  PortSource& ports;
};

// The main dialog. Run it with DoModal(); its start-up sequence runs before
// the window is first shown. Esc, the close box, the system menu's Close and
// Enter on anything but a push button end it.
class CkytduvazevudeDlg final : private LogSink,
                                private FirmwareListView,
                                private PortListView,
                                private ProgressView {
 public:
  CkytduvazevudeDlg(HINSTANCE instance, const WinContext& context);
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

  void OnBnClickedConnect();
  void OnBnClickedDisconnect();
  void OnBnClickedStartUpgrade();
  void OnCbnSelchangeFirmware();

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

  [[nodiscard]] HWND Item(int id) const { return ::GetDlgItem(hwnd_, id); }

  HINSTANCE instance_;
  const WinContext& context_;
  HWND hwnd_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;

  EventLog log_;
  FirmwareLoader loader_;
  FirmwareCatalogue catalogue_;
  Win32SerialLink link_;
  PortDiscovery discovery_;
  UpgradeProcedure procedure_;
  FrameReceiver receiver_;
};

// The process's current folder, nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> ReadCurrentDirectory();

}  // namespace kyt
