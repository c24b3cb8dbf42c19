#include "win/main_dialog.h"

#include <commctrl.h>
#include <dbt.h>

#include <algorithm>
#include <climits>

#include "base/messages.h"
#include "dialog/log_row.h"
#include "platform/current_folder.h"
#include "platform/win32/wide_text.h"
#include "win/resource.h"

namespace kyt {
namespace {

using platform::Narrow;
using platform::Widen;

// The timer of the check for a device that has gone silent.
constexpr UINT_PTR kStallTimer = 1;
// While a transfer runs, log rows are added, the newest brought into view and
// the bar moved at most this often, not for every data request: the list
// and the bar draw as they change, and the device waits for the answer
// meanwhile.
constexpr UINT_PTR kDrawTimer = 2;
constexpr UINT kDrawIntervalMs = 50;

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      // Esc and the close box arrive as IDCANCEL, even in a box without a Cancel button.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

CkytduvazevudeDlg::CkytduvazevudeDlg(const LocalResources& resources, const WinContext& context)
    : resources_(resources),
      // The line's threads wake the dialog's thread, where every byte goes
      // through the receiver in order; writing never waits on the port.
      link_([this] {
        if (hwnd_ != nullptr) ::PostMessageW(hwnd_, WM_SERIAL_RECEIVED, 0, 0);
      }),
      logic_(*this, DialogServices{.clock = context.clock,
                                   .launcher = context.launcher,
                                   .ports = context.ports,
                                   .link = link_,
                                   .recordPath = context.recordPath,
                                   .language = context.language}) {
  link_.SetReceiver([this](std::span<const uint8_t> bytes) { logic_.ReceiveBytes(bytes); });
  link_.SetLost([this](const std::string& reason) { logic_.DeviceLost(reason); });
}

CkytduvazevudeDlg::~CkytduvazevudeDlg() {
  // Joins the reader thread first, because its wake callback still uses this object.
  link_.Close();
  if (m_hIcon != nullptr) ::DestroyIcon(m_hIcon);
  if (smallIcon_ != nullptr) ::DestroyIcon(smallIcon_);
}

INT_PTR CkytduvazevudeDlg::DoModal() {
  return resources_.RunDialog(IDD_KYTDUVAZEVUDE_DIALOG, nullptr, DialogProc, reinterpret_cast<LPARAM>(this));
}

// WM_INITDIALOG brings the object's address, passed in by DoModal; it is kept in the window's user
// data, where later messages find it.
INT_PTR CALLBACK CkytduvazevudeDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CkytduvazevudeDlg*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<CkytduvazevudeDlg*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages, such as WM_SETFONT, come before WM_INITDIALOG, when no object is stored yet.
  if (self == nullptr) return FALSE;
  const INT_PTR handled = self->OnMessage(message, wParam, lParam);
  // The window's last message. Cleared after OnMessage, so that the handler still has a window;
  // wakes from then on post nothing.
  if (message == WM_NCDESTROY) self->hwnd_ = nullptr;
  return handled;
}

INT_PTR CkytduvazevudeDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      return TRUE;  // the focus goes to the first control in tab order
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      return OnSysCommand(wParam) ? TRUE : FALSE;
    case WM_DEVICECHANGE:
      OnDeviceChange(wParam);
      ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);  // every notification answered TRUE
      return TRUE;
    case WM_SERIAL_RECEIVED:
      link_.TakeReceived();
      return TRUE;
    case WM_TIMER:
      if (wParam == kDrawTimer) {
        DrawPending();
        return TRUE;
      }
      if (wParam != kStallTimer) return FALSE;
      ::KillTimer(hwnd_, kStallTimer);
      logic_.CheckStall();
      return TRUE;
    case WM_PAINT:
      if (!::IsIconic(hwnd_)) return FALSE;  // the dialog's own painting
      OnPaintIconic();
      return TRUE;
    case WM_QUERYDRAGICON:
      // One of the messages whose answer is the dialog procedure's result.
      return reinterpret_cast<INT_PTR>(m_hIcon);
  }
  (void)lParam;
  return FALSE;
}

void CkytduvazevudeDlg::OnInitDialog() {
  // The About item at the end of the system menu, after a separator.
  const std::wstring about = resources_.String(IDS_ABOUTBOX);
  if (HMENU menu = ::GetSystemMenu(hwnd_, FALSE); menu != nullptr && !about.empty()) {
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about.c_str());
  }
  const HINSTANCE instance = resources_.instance();
  m_hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                             ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  smallIcon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

  const std::wstring placeholder = resources_.String(IDS_FIRMWARE_PLACEHOLDER);
  ::SendMessageW(Item(IDC_FIRMWARE_COMBO), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(placeholder.c_str()));

  // The folder the program was started in, not the executable's.
  logic_.OnInitDialog(platform::CurrentFolder());
}

void CkytduvazevudeDlg::OnCommand(int id, int code) {
  switch (id) {
    case IDOK:
    case IDCANCEL:
      // Esc, the close box, the system menu's Close, and Enter where no
      // push button has the focus.
      EndWith(id);
      return;
    case IDC_FIRMWARE_COMBO:
      // Sent for the user's choice only, not for CB_SETCURSEL, so SelectFirmware does not come
      // back through here.
      if (code == CBN_SELCHANGE) {
        const LRESULT index = ::SendMessageW(Item(IDC_FIRMWARE_COMBO), CB_GETCURSEL, 0, 0);
        logic_.OnCbnSelchangeFirmware(static_cast<int>(index));
      }
      return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_REFRESH_PORTS: logic_.EnumerateSerialPorts(); return;
    case IDC_CONNECT: logic_.OnBnClickedConnect(); return;
    case IDC_DISCONNECT: logic_.OnBnClickedDisconnect(); return;
    case IDC_REFRESH_FIRMWARE: logic_.RefreshFirmwareList(); return;
    case IDC_FETCH_FIRMWARE: logic_.FetchLatestFirmware(); return;
    case IDC_CLEAR_LOG: logic_.ClearLog(); return;
    case IDC_START_UPGRADE: logic_.OnBnClickedStartUpgrade(); return;
  }
}

// While the quit question is up, its message loop can deliver another close request; asking_ drops
// it, so that no second question opens. logic_ is told before EndDialog, while the controls still
// exist.
void CkytduvazevudeDlg::EndWith(int result) {
  if (asking_) return;
  if (logic_.transferRunning() && !ConfirmQuit()) return;
  logic_.OnDialogEnding();
  ::EndDialog(hwnd_, result);
}

bool CkytduvazevudeDlg::ConfirmQuit() {
  asking_ = true;
  std::wstring caption(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  caption.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd_, caption.data(), static_cast<int>(caption.size()))));
  // No is the default button; Esc answers No.
  const int answer = ::MessageBoxW(hwnd_, Widen(logic_.eventLog().Text(Msg::kQuitQuestion)).c_str(), caption.c_str(),
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  asking_ = false;
  // The transfer may have ended while the box was shown; Yes still ends.
  return answer == IDYES;
}

void CkytduvazevudeDlg::OnPaintIconic() {
  PAINTSTRUCT paint{};
  // BeginPaint also marks the area as painted; without it WM_PAINT would keep coming.
  const HDC dc = ::BeginPaint(hwnd_, &paint);
  ::SendMessageW(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int cx = ::GetSystemMetrics(SM_CXICON);
  const int cy = ::GetSystemMetrics(SM_CYICON);
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  // Centres the icon, rounding an odd gap up: a client width of 47 and an icon of 32 give (47 - 32
  // + 1) / 2 = 8.
  const int x = (client.right - client.left - cx + 1) / 2;
  const int y = (client.bottom - client.top - cy + 1) / 2;
  ::DrawIcon(dc, x, y, m_hIcon);
  ::EndPaint(hwnd_, &paint);
}

bool CkytduvazevudeDlg::OnSysCommand(WPARAM id) {
  // The system uses the low four bits of the command itself, so they are masked off: 0x0013
  // compares as 0x0010. IDM_ABOUTBOX must have those bits zero to match.
  if ((id & 0xFFF0) != IDM_ABOUTBOX) return false;  // the system's own
  resources_.RunDialog(IDD_ABOUTBOX, hwnd_, AboutProc, 0);
  return true;
}

void CkytduvazevudeDlg::OnDeviceChange(WPARAM eventType) {
  // Any device, serial or not: the kind is not looked at.
  if (eventType == DBT_DEVICEARRIVAL || eventType == DBT_DEVICEREMOVECOMPLETE) {
    logic_.EnumerateSerialPorts();
  }
}

void CkytduvazevudeDlg::ShowTransferRunning(bool running) {
  // Drawing is gathered while the transfer runs, and brought up to date
  // before the lists come back.
  drawLater_ = running;
  if (running) {
    ::SetTimer(hwnd_, kDrawTimer, kDrawIntervalMs, nullptr);
  } else {
    ::KillTimer(hwnd_, kDrawTimer);
    DrawPending();
  }
  for (const int id : {IDC_FIRMWARE_COMBO, IDC_REFRESH_FIRMWARE, IDC_FETCH_FIRMWARE}) {
    ::EnableWindow(Item(id), running ? FALSE : TRUE);
  }
}

void CkytduvazevudeDlg::DrawPending() {
  const HWND list = Item(IDC_LOG_LIST);
  if (!pendingRows_.empty()) {
    // The rows in one go, the list drawn once after them.
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    // The horizontal scroll bar reaches the end of the widest row, measured
    // in the list's own font, so that every row can be read whole.
    const HDC dc = ::GetDC(list);
    const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageW(list, WM_GETFONT, 0, 0));
    const HGDIOBJ before = font != nullptr ? ::SelectObject(dc, font) : nullptr;
    const int extentBefore = logExtent_;
    for (const std::wstring& row : pendingRows_) {
      ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
      SIZE size{};
      if (dc != nullptr && ::GetTextExtentPoint32W(dc, row.c_str(), static_cast<int>(row.size()), &size)) {
        // The list box draws a row a few pixels in from its left edge.
        logExtent_ = std::max<int>(logExtent_, size.cx + 2 * ::GetSystemMetrics(SM_CXBORDER) + 4);
      }
    }
    if (before != nullptr) ::SelectObject(dc, before);
    if (dc != nullptr) ::ReleaseDC(list, dc);
    if (logExtent_ != extentBefore) ::SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(logExtent_), 0);
    pendingRows_.clear();
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, TRUE);
  }
  if (newestRowPending_) {
    newestRowPending_ = false;
    const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (count > 0) ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(count - 1), 0);
  }
  if (positionPending_) {
    positionPending_ = false;
    ::SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
  }
}

// A negative delay cancels the check. Any other replaces a pending one, as SetTimer with the same
// id restarts that timer. The clamp keeps the cast in range: 0 becomes the system minimum, and
// 5,000,000,000 becomes 2,147,483,647 instead of wrapping to a shorter delay.
void CkytduvazevudeDlg::ScheduleStallCheck(int64_t delayMs) {
  if (delayMs < 0) {
    ::KillTimer(hwnd_, kStallTimer);
    return;
  }
  ::SetTimer(hwnd_, kStallTimer, static_cast<UINT>(std::clamp<int64_t>(delayMs, USER_TIMER_MINIMUM, INT_MAX)),
             nullptr);
}

void CkytduvazevudeDlg::AddLogRow(std::string_view line) {
  // Shown without the line end it may carry, which a list box draws as boxes.
  pendingRows_.push_back(Widen(ShownLogRow(line)));
  newestRowPending_ = true;
  if (!drawLater_) DrawPending();
}

void CkytduvazevudeDlg::ClearLogRows() {
  pendingRows_.clear();
  ::SendMessageW(Item(IDC_LOG_LIST), LB_RESETCONTENT, 0, 0);
  logExtent_ = 0;
  ::SendMessageW(Item(IDC_LOG_LIST), LB_SETHORIZONTALEXTENT, 0, 0);
}

// Emptying the combo drops its selection as well, so nothing is selected until SelectFirmware is
// called.
void CkytduvazevudeDlg::SetFirmwareItems(const std::vector<std::string>& names) {
  const HWND combo = Item(IDC_FIRMWARE_COMBO);
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& name : names) {
    const std::wstring row = Widen(name);
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
  }
}

// An index of -1 clears the selection.
void CkytduvazevudeDlg::SelectFirmware(int index) {
  ::SendMessageW(Item(IDC_FIRMWARE_COMBO), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void CkytduvazevudeDlg::SetPortEntries(const std::vector<std::string>& entries) {
  const HWND combo = Item(IDC_PORT_COMBO);
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& entry : entries) {
    const std::wstring row = Widen(entry);
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
  }
}

// With three entries, 0 to 2 select a row, while -1 or 3 clears the selection. The entries must be
// set first, since the count is read from the combo.
void CkytduvazevudeDlg::SelectPort(int index) {
  // An index without an entry leaves nothing selected (CB_SETCURSEL -1).
  const LRESULT count = ::SendMessageW(Item(IDC_PORT_COMBO), CB_GETCOUNT, 0, 0);
  ::SendMessageW(Item(IDC_PORT_COMBO), CB_SETCURSEL,
                 static_cast<WPARAM>(index >= 0 && index < count ? index : -1), 0);
}

// Returns only when the user closes the box, so logic_ may be entered again by other messages
// before its own call comes back.
void CkytduvazevudeDlg::ShowErrorBox(std::string_view text, std::string_view caption) {
  // Modal: messages, serial bytes and device changes go on meanwhile.
  ::MessageBoxW(hwnd_, Widen(text).c_str(), Widen(caption).c_str(), MB_OK);
}

// The bar takes signed limits, so the maximum is kept between 1 and INT_MAX: 0 becomes 1, which
// avoids an empty range, and 3,000,000,000 becomes 2,147,483,647.
void CkytduvazevudeDlg::SetProgressRange(uint32_t maximum) {
  const int top = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(maximum, 1), INT_MAX));
  ::SendMessageW(Item(IDC_PROGRESS), PBM_SETRANGE32, 0, top);
}

void CkytduvazevudeDlg::SetProgressPosition(uint32_t position) {
  position_ = std::min(position, ProgressMaximum());
  positionPending_ = true;
  if (!drawLater_) DrawPending();
}

uint32_t CkytduvazevudeDlg::ProgressMaximum() const {
  // FALSE asks for the upper limit. Reading it from the control leaves no second copy to keep in
  // step with SetProgressRange.
  return static_cast<uint32_t>(::SendMessageW(Item(IDC_PROGRESS), PBM_GETRANGE, FALSE, 0));
}

}  // namespace kyt
