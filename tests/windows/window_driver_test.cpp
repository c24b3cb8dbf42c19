// Drives the Windows window from outside, as a user would: starts
// kyt-duvazevude.exe in a prepared folder, finds its dialog by caption, clicks
// its buttons, reads its lists and its progress bar, and sends it the
// system's device-change message. The tests run in order on one window, from
// start-up to Esc.
//
// Environment (set by window_test.sh):
//   KYT_WINDOW_EXE   the program
//   KYT_WORK_DIR     its working folder, with kyt-firmware/ below it
//   KYT_DEVICE_COM   the COM port of the emulated device (registered in the
//                    serial map as \Device\USBSER000)
//   KYT_SCREENSHOT   optional: where to save the window after the upgrade (BMP)
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/wide_text.h"
#include "win/resource.h"

namespace kyt {
namespace {

using platform::Narrow;
using platform::Widen;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Waits up to `seconds` for `done`, looking every 50 ms.
bool WaitFor(const std::function<bool()>& done, double seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<std::string> ListRows(HWND list) {
  std::vector<std::string> rows;
  const LRESULT n = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    std::wstring text(static_cast<std::size_t>(::SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
    rows.push_back(Narrow(text));
  }
  return rows;
}

std::vector<std::string> ComboRows(HWND combo) {
  std::vector<std::string> rows;
  const LRESULT n = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    std::wstring text(static_cast<std::size_t>(::SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
    rows.push_back(Narrow(text));
  }
  return rows;
}

// A log row without its "[HH-MM-SS-mmm] " stamp.
std::string Text(const std::string& row) { return row.size() >= 15 ? row.substr(15) : row; }

bool HasRow(HWND list, const std::string& text) {
  for (const std::string& row : ListRows(list)) {
    if (Text(row) == text) return true;
  }
  return false;
}

// Saves what the window shows as a 24-bit BMP.
bool SaveWindow(HWND hwnd, const std::string& path) {
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = ::SelectObject(mem, bitmap);
  // What the screen shows: the window is on top of a display of its own.
  const bool drawn = ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != 0;
  ::SelectObject(mem, old);
  BITMAPINFOHEADER info{sizeof info, w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  const int stride = (w * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * h);
  const int lines = ::GetDIBits(mem, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  ::DeleteObject(bitmap);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  if (!drawn || lines != h) return false;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(Widen(path).c_str(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return out.good();
}

// The window, started once per suite in the prepared folder. The suites
// run in separate processes (window_test.sh picks one by the language the
// wine prefix reports).
class RunningWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartWindow(); }
  static void TearDownTestSuite() { StopWindow(); }
  static void StartWindow() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // The record relative to the folder it starts in, beside kyt-firmware.
    std::wstring command = L"\"" + Widen(Env("KYT_WINDOW_EXE")) + L"\" --record upgrades.jsonl";
    const std::wstring workDir = Widen(Env("KYT_WORK_DIR"));
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 workDir.c_str(), &si, &process_))
        << "cannot start " << Env("KYT_WINDOW_EXE");
    WaitFor([] {
      dialog_ = ::FindWindowW(L"#32770", L"kyt-duvazevude-1.0.12");
      return dialog_ != nullptr && ::IsWindowVisible(dialog_);
    });
  }
  static void StopWindow() {
    if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.hProcess, 1);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }
  void SetUp() override { ASSERT_NE(dialog_, nullptr) << "no dialog with the program's caption"; }

  static HWND Item(int id) { return ::GetDlgItem(dialog_, id); }
  static void Click(int id) { ::SendMessageW(Item(id), BM_CLICK, 0, 0); }
  static std::string ItemText(HWND parent, int id) {
    wchar_t text[128] = {};
    ::GetDlgItemTextW(parent, id, text, 128);
    return Narrow(text);
  }

  // Opens the About box through the system menu's command; returns it once
  // its controls are there, or nullptr.
  static HWND OpenAboutBox(const wchar_t* caption) {
    ::PostMessageW(dialog_, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = nullptr;
    if (!WaitFor([&] { return (about = ::FindWindowW(L"#32770", caption)) != nullptr; })) return nullptr;
    // Its controls come a moment after its frame.
    return WaitFor([&] { return !ItemText(about, IDOK).empty(); }) ? about : nullptr;
  }

  // The texts of the About box's static text controls, in template order.
  static std::vector<std::string> StaticTexts(HWND parent) {
    std::vector<std::string> texts;
    for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      wchar_t kind[32] = {};
      wchar_t text[128] = {};
      ::GetClassNameW(child, kind, 32);
      const bool icon = (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
      if (::lstrcmpiW(kind, L"Static") == 0 && !icon && ::GetWindowTextW(child, text, 128) > 0) {
        texts.push_back(Narrow(text));
      }
    }
    return texts;
  }

  // The window as shown, into KYT_SCREENSHOT when that is set.
  static void SaveScreenshotIfAsked() {
    const std::string shot = Env("KYT_SCREENSHOT");
    if (shot.empty()) return;
    ::SetForegroundWindow(dialog_);
    ::RedrawWindow(dialog_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // For people to look at, not a check: window_test.sh says when there is none.
    if (!SaveWindow(dialog_, shot)) std::printf("no screenshot: the window could not be saved to %s\n", shot.c_str());
  }

  // Every push button's caption fits inside the button, measured in the
  // dialog's font (9-point "MS Shell Dlg", as this prefix draws it).
  static void ExpectButtonCaptionsFit() {
    const HDC screen = ::GetDC(nullptr);
    const HFONT font = ::CreateFontW(-::MulDiv(9, ::GetDeviceCaps(screen, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE,
                                     FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                     DEFAULT_QUALITY, DEFAULT_PITCH, L"MS Shell Dlg");
    const HGDIOBJ old = ::SelectObject(screen, font);
    for (const int id : {IDC_CONNECT, IDC_REFRESH_PORTS, IDC_DISCONNECT, IDC_REFRESH_FIRMWARE, IDC_FETCH_FIRMWARE,
                         IDC_CLEAR_LOG, IDC_START_UPGRADE}) {
      wchar_t text[64] = {};
      const int length = ::GetWindowTextW(Item(id), text, 64);
      SIZE extent{};
      ::GetTextExtentPoint32W(screen, text, length, &extent);
      RECT button{};
      ::GetClientRect(Item(id), &button);
      // The button's edges and the focus rectangle take about 3 pixels a side.
      EXPECT_LE(extent.cx + 6, button.right) << Narrow(text) << " is " << extent.cx << " pixels wide";
    }
    ::SelectObject(screen, old);
    ::DeleteObject(font);
    ::ReleaseDC(nullptr, screen);
  }

  // Every row of the log can be scrolled to its end: the list box's
  // horizontal extent covers the widest row, measured in the dialog's font
  // (a font handle of the window's process is no use in this one), and the
  // horizontal scroll bar is there exactly when a row is wider than the
  // list. Returns how much wider than the list the widest row is (0 or less
  // when all fit).
  static int ExpectEveryRowCanBeScrolledToItsEnd() {
    const HWND list = Item(IDC_LOG_LIST);
    const HDC screen = ::GetDC(nullptr);
    const HFONT font = ::CreateFontW(-::MulDiv(9, ::GetDeviceCaps(screen, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE,
                                     FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                     DEFAULT_QUALITY, DEFAULT_PITCH, L"MS Shell Dlg");
    const HGDIOBJ old = ::SelectObject(screen, font);
    LONG widest = 0;
    for (const std::string& row : ListRows(list)) {
      const std::wstring text = Widen(row);
      SIZE extent{};
      ::GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &extent);
      widest = std::max(widest, extent.cx);
    }
    ::SelectObject(screen, old);
    ::DeleteObject(font);
    ::ReleaseDC(nullptr, screen);
    const LRESULT extent = ::SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GE(extent, widest) << "the widest row is " << widest << " pixels";
    RECT client{};
    ::GetClientRect(list, &client);
    // A scroll bar shown or hidden sets or clears its style bit.
    const bool bar = (::GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL) != 0;
    EXPECT_EQ(bar, widest > client.right) << "widest row " << widest << ", list " << client.right;
    return widest - client.right;
  }

  static void ExpectEscEndsTheProgram() {
    ::SendMessageW(dialog_, WM_CANCELMODE, 0, 0);  // no menu left open by an earlier failure
    ::PostMessageW(Item(IDC_LOG_LIST), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(::WaitForSingleObject(process_.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(process_.hProcess, &code);
    EXPECT_EQ(code, 0u);
  }

  static PROCESS_INFORMATION process_;
  static HWND dialog_;
};

PROCESS_INFORMATION RunningWindow::process_{};
HWND RunningWindow::dialog_ = nullptr;

// The window in Chinese, its own language, from start-up through an upgrade
// to Esc.
class WindowTest : public RunningWindow {};

TEST_F(WindowTest, StartUpLogsThePortThenTheFetchThenTheLoad) {
  const std::vector<std::string> rows = ListRows(Item(IDC_LOG_LIST));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(Text(rows[0]), "找到KYT串口设备");
  EXPECT_EQ(Text(rows[1]), "正在获取最新固件......");
  EXPECT_TRUE(Text(rows.back()).starts_with("转换后的BIN文件：kyt-app-V1.2.3.hex.bin,")) << rows.back();
  // Every row is "[HH-MM-SS-mmm] text", and the newest is selected.
  for (const std::string& row : rows) {
    ASSERT_GE(row.size(), 15u);
    EXPECT_EQ(row[0], '[');
    EXPECT_EQ(row.substr(13, 2), "] ");
  }
  EXPECT_EQ(::SendMessageW(Item(IDC_LOG_LIST), LB_GETCURSEL, 0, 0), static_cast<LRESULT>(rows.size() - 1));
  // The base-address line is shown without the CR LF that ends its text.
  EXPECT_TRUE(HasRow(Item(IDC_LOG_LIST), "HEX文件的基地址:0x08000000"));
  for (const std::string& row : rows) EXPECT_EQ(row.find_first_of("\r\n"), std::string::npos) << row;
  ExpectEveryRowCanBeScrolledToItsEnd();
  EXPECT_EQ(ComboRows(Item(IDC_FIRMWARE_COMBO)),
            (std::vector<std::string>{"kyt-app-V1.0.0.hex", "kyt-app-V1.1.0.hex", "kyt-app-V1.2.3.hex"}));
  EXPECT_EQ(::SendMessageW(Item(IDC_FIRMWARE_COMBO), CB_GETCURSEL, 0, 0), 2);
}

TEST_F(WindowTest, PortListShowsTheSerialMapWithTheDeviceSelected) {
  const std::vector<std::string> rows = ComboRows(Item(IDC_PORT_COMBO));
  const std::string device = "USBSER000(" + Env("KYT_DEVICE_COM") + ")";
  const LRESULT selected = ::SendMessageW(Item(IDC_PORT_COMBO), CB_GETCURSEL, 0, 0);
  ASSERT_GE(selected, 0);
  ASSERT_LT(static_cast<std::size_t>(selected), rows.size());
  EXPECT_EQ(rows[static_cast<std::size_t>(selected)], device);
}

// Every control sits where its dialog units put it, in the dialog's font.
TEST_F(WindowTest, ControlsSitAtTheirDialogUnits) {
  const struct {
    int id;
    RECT units;  // x, y, w, h
    bool dropDown;
  } controls[] = {
      {IDC_PORT_COMBO, {12, 17, 111, 30}, true},       {IDC_CONNECT, {166, 16, 34, 14}, false},
      {IDC_REFRESH_PORTS, {129, 16, 34, 14}, false},   {IDC_FIRMWARE_COMBO, {12, 52, 224, 30}, true},
      {IDC_REFRESH_FIRMWARE, {12, 70, 50, 14}, false}, {IDC_DISCONNECT, {203, 16, 34, 14}, false},
      {IDC_FETCH_FIRMWARE, {70, 70, 50, 14}, false},   {IDC_CLEAR_LOG, {128, 70, 50, 14}, false},
      {IDC_START_UPGRADE, {186, 70, 50, 14}, false},   {IDC_LOG_LIST, {5, 95, 237, 117}, false},
      {IDC_PROGRESS, {0, 213, 249, 7}, false},
  };
  // The dialog's base units, from its client area of 249 x 220 units (the
  // font is the dialog's own, which another process cannot map with).
  RECT client{};
  ::GetClientRect(dialog_, &client);
  int baseX = 0;
  int baseY = 0;
  for (int b = 1; b < 64; ++b) {
    if (baseX == 0 && ::MulDiv(249, b, 4) == client.right) baseX = b;
    if (baseY == 0 && ::MulDiv(220, b, 8) == client.bottom) baseY = b;
  }
  ASSERT_NE(baseX, 0) << "client width " << client.right << " is no whole number of units";
  ASSERT_NE(baseY, 0) << "client height " << client.bottom << " is no whole number of units";
  EXPECT_GT(baseY, baseX);  // a real font: taller than wide
  for (const auto& c : controls) {
    SCOPED_TRACE(c.id);
    // As the dialog manager maps them: position and size each on its own.
    const int x = ::MulDiv(c.units.left, baseX, 4);
    const int y = ::MulDiv(c.units.top, baseY, 8);
    const RECT want{x, y, x + ::MulDiv(c.units.right, baseX, 4), y + ::MulDiv(c.units.bottom, baseY, 8)};
    RECT got{};
    ::GetWindowRect(Item(c.id), &got);
    ::MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    // A closed drop-down list is as high as its font makes it.
    if (!c.dropDown) {
      EXPECT_EQ(got.bottom, want.bottom);
    }
  }
  // Buttons carry their captions, none is the default one.
  EXPECT_EQ(::SendMessageW(dialog_, DM_GETDEFID, 0, 0) >> 16, DC_HASDEFID);
  wchar_t caption[32] = {};
  ::GetWindowTextW(Item(IDC_START_UPGRADE), caption, 32);
  EXPECT_EQ(Narrow(caption), "开始升级");
  EXPECT_EQ(::GetWindowLongW(Item(IDC_START_UPGRADE), GWL_STYLE) & BS_DEFPUSHBUTTON, 0);
}

TEST_F(WindowTest, ButtonCaptionsFit) { ExpectButtonCaptionsFit(); }

// The menu's items live in the program's process, out of reach of this one
// under wine; its command is what a click on the item sends.
TEST_F(WindowTest, SystemMenusAboutCommandOpensTheAboutBox) {
  const HWND about = OpenAboutBox(L"关于 kyt-duvazevude");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(ItemText(about, IDOK), "确定");
  EXPECT_EQ(StaticTexts(about), (std::vector<std::string>{"kyt-duvazevude，1.0 版", "© 2026 KYT 固件升级工具"}));
  ::PostMessageW(about, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitFor([] { return ::FindWindowW(L"#32770", L"关于 kyt-duvazevude") == nullptr; }));
  EXPECT_TRUE(::IsWindow(dialog_));
}

TEST_F(WindowTest, ConnectShowsTheDevicesVersions) {
  Click(IDC_CONNECT);
  ASSERT_TRUE(WaitFor([] { return HasRow(Item(IDC_LOG_LIST), "KYT设备连接成功!!!"); }));
  EXPECT_TRUE(WaitFor([] { return HasRow(Item(IDC_LOG_LIST), "Boot版本：V1.0.0"); }));
  EXPECT_TRUE(HasRow(Item(IDC_LOG_LIST), "打开KYT串口设备成功"));
}

TEST_F(WindowTest, StartUpgradeRunsToSuccessWithTheBarFull) {
  Click(IDC_START_UPGRADE);
  ASSERT_TRUE(WaitFor([] { return HasRow(Item(IDC_LOG_LIST), "升级成功"); }, 60))
      << "last row: " << ListRows(Item(IDC_LOG_LIST)).back();
  const std::vector<std::string> rows = ListRows(Item(IDC_LOG_LIST));
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(Text(rows[0]), "开始启动升级流程");  // the log was cleared first
  EXPECT_EQ(Text(rows[1]), "升级固件APP版本：V1.2.3，文件：kyt-app-V1.2.3.hex");
  // The lists that were disabled during the transfer are back.
  EXPECT_TRUE(::IsWindowEnabled(Item(IDC_FIRMWARE_COMBO)));
  EXPECT_TRUE(::IsWindowEnabled(Item(IDC_FETCH_FIRMWARE)));
  // One line of the record, beside the firmware folder.
  std::ifstream record(Widen(Env("KYT_WORK_DIR") + "\\upgrades.jsonl").c_str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(record, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"port\":\"" + Env("KYT_DEVICE_COM") + "\",\"result\":\"ok\",\"status\":0"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"bytes\":" + Env("KYT_IMAGE_BYTES") + ","), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"file\":\"kyt-app-V1.2.3.hex\""), std::string::npos) << lines[0];
  const LRESULT top = ::SendMessageW(Item(IDC_PROGRESS), PBM_GETRANGE, FALSE, 0);
  // The bar counts hundreds of bytes.
  EXPECT_EQ(top, std::stol(Env("KYT_IMAGE_BYTES")) / 100);
  EXPECT_EQ(::SendMessageW(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), top);
  SaveScreenshotIfAsked();
}

TEST_F(WindowTest, DeviceChangeRereadsTheSerialMap) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  const wchar_t data[] = L"COM42";
  ASSERT_EQ(::RegSetValueExW(key, L"\\Device\\KytTestPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                             sizeof data),
            ERROR_SUCCESS);
  const auto before = ComboRows(Item(IDC_PORT_COMBO));
  // Another kind of event changes nothing.
  ::SendMessageW(dialog_, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(ComboRows(Item(IDC_PORT_COMBO)), before);
  const LRESULT answer = ::SendMessageW(dialog_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  EXPECT_EQ(answer, TRUE);
  const auto after = ComboRows(Item(IDC_PORT_COMBO));
  ::RegDeleteValueW(key, L"\\Device\\KytTestPort");
  ::RegCloseKey(key);
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_NE(std::find(after.begin(), after.end(), "KytTestPort(COM42)"), after.end());
  EXPECT_EQ(Text(ListRows(Item(IDC_LOG_LIST)).back()), "找到KYT串口设备");
}

// A serial map entry whose data is no COM port name: the error box, once
// per such entry and run; the good entries are listed as before.
TEST_F(WindowTest, BadSerialMapDataShowsTheErrorBox) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  const wchar_t data[] = L"com9";
  ASSERT_EQ(::RegSetValueExW(key, L"\\Device\\KytBadPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                             sizeof data),
            ERROR_SUCCESS);
  // Sent from a thread of its own: the box is modal, and the dialog's
  // handler waits in it (this message cannot be posted).
  std::thread sender([] { ::SendMessageW(dialog_, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0); });
  HWND box = nullptr;
  const bool shown = WaitFor([&] { return (box = ::FindWindowW(L"#32770", L"tips")) != nullptr; });
  ::RegDeleteValueW(key, L"\\Device\\KytBadPort");
  ::RegCloseKey(key);
  if (!shown) ::SendMessageW(dialog_, WM_CANCELMODE, 0, 0);
  if (!shown) sender.detach();
  ASSERT_TRUE(shown);
  wchar_t text[64] = {};
  ::GetDlgItemTextW(box, 0xFFFF, text, 64);  // a message box's text
  EXPECT_EQ(Narrow(text), "串口信息错误");
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(WaitFor([] { return ::FindWindowW(L"#32770", L"tips") == nullptr; }));
  sender.join();
  const auto after = ComboRows(Item(IDC_PORT_COMBO));
  for (const std::string& row : after) EXPECT_EQ(row.find("KytBadPort"), std::string::npos) << row;
  EXPECT_NE(std::find(after.begin(), after.end(), "USBSER000(" + Env("KYT_DEVICE_COM") + ")"), after.end());
}

// Minimised, the window paints its icon itself; restored, it is the window
// it was. (Wine answers another process's WM_GETICON and WM_QUERYDRAGICON
// with no icon, so the icon itself is not compared here.)
TEST_F(WindowTest, MinimisedWindowPaintsItselfAndComesBack) {
  ::ShowWindow(dialog_, SW_MINIMIZE);
  ASSERT_TRUE(WaitFor([] { return ::IsIconic(dialog_) != FALSE; }, 5));
  ::RedrawWindow(dialog_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  ::ShowWindow(dialog_, SW_RESTORE);
  ASSERT_TRUE(WaitFor([] { return ::IsIconic(dialog_) == FALSE; }, 5));
  // It answers as before.
  EXPECT_GT(::SendMessageW(Item(IDC_LOG_LIST), LB_GETCOUNT, 0, 0), 0);
}

TEST_F(WindowTest, EscEndsTheProgram) { ExpectEscEndsTheProgram(); }

// The same window where the user's interface language is another of the
// program's: that language's dialog templates, texts and log lines. Which one
// is in KYT_WINDOW_LANG (window_test.sh sets it with the locale).
struct WindowTexts {
  const char* language;
  const char* portFound;
  const char* fetching;
  const char* binHead;
  const char* buttons[7];  // connect, refresh ports, disconnect, refresh list, fetch, clear, start
  const char* groups[2];
  const char* aboutTitle;
  const char* ok;
  const char* aboutLines[2];
  const char* connected;
  const char* done;
  const char* starting;
  const char* fileLine;
};

const WindowTexts kWindowTexts[] = {
    {"en", "KYT serial device found", "Fetching the latest firmware......",
     "BIN file after conversion: kyt-app-V1.2.3.hex.bin,",
     {"Connect", "Refresh", "Disconnect", "Refresh list", "Fetch latest", "Clear log", "Start upgrade"},
     {"Serial port", "Firmware"}, "About kyt-duvazevude", "OK",
     {"kyt-duvazevude, Version 1.0", "© 2026 KYT Firmware Upgrader"}, "KYT device connected!!!",
     "Upgrade successful", "Starting the upgrade", "Upgrading to APP version: V1.2.3, file: kyt-app-V1.2.3.hex"},
    {"zh-Hant", "找到KYT序列埠裝置", "正在取得最新韌體......", "轉換後的BIN檔案：kyt-app-V1.2.3.hex.bin,",
     {"連線", "重整", "中斷", "重整韌體清單", "取得最新韌體", "清除顯示", "開始升級"}, {"序列埠", "韌體資訊"},
     "關於 kyt-duvazevude", "確定", {"kyt-duvazevude，1.0 版", "© 2026 KYT 韌體升級工具"}, "KYT裝置連線成功!!!",
     "升級成功", "開始啟動升級流程", "升級韌體APP版本：V1.2.3，檔案：kyt-app-V1.2.3.hex"},
};

class TranslatedWindowTest : public RunningWindow {
 protected:
  static const WindowTexts& Expected() {
    const std::string language = Env("KYT_WINDOW_LANG");
    for (const WindowTexts& t : kWindowTexts) {
      if (language == t.language) return t;
    }
    ADD_FAILURE() << "KYT_WINDOW_LANG names no language of the table: " << language;
    return kWindowTexts[0];
  }
};

TEST_F(TranslatedWindowTest, StartUpLogsInTheLanguage) {
  const WindowTexts& t = Expected();
  const std::vector<std::string> rows = ListRows(Item(IDC_LOG_LIST));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(Text(rows[0]), t.portFound);
  EXPECT_EQ(Text(rows[1]), t.fetching);
  EXPECT_TRUE(Text(rows.back()).starts_with(t.binHead)) << rows.back();
  // English is the widest: "The firmware folder is not a git repository; ..."
  // runs past the list's right edge, and can be scrolled to.
  const int wider = ExpectEveryRowCanBeScrolledToItsEnd();
  if (Env("KYT_WINDOW_LANG") == "en") EXPECT_GT(wider, 0);
}

TEST_F(TranslatedWindowTest, ControlsCarryTheLanguagesCaptions) {
  const WindowTexts& t = Expected();
  const int ids[] = {IDC_CONNECT,        IDC_REFRESH_PORTS, IDC_DISCONNECT,   IDC_REFRESH_FIRMWARE,
                     IDC_FETCH_FIRMWARE, IDC_CLEAR_LOG,     IDC_START_UPGRADE};
  for (std::size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(ItemText(dialog_, ids[i]), t.buttons[i]) << ids[i];
  std::vector<std::string> groups;
  for (HWND child = ::GetWindow(dialog_, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t text[64] = {};
    if ((::GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX && ::GetDlgCtrlID(child) == IDC_STATIC &&
        ::GetWindowTextW(child, text, 64) > 0) {
      groups.push_back(Narrow(text));
    }
  }
  EXPECT_EQ(groups, (std::vector<std::string>{t.groups[0], t.groups[1]}));
}

TEST_F(TranslatedWindowTest, ButtonCaptionsFit) { ExpectButtonCaptionsFit(); }

TEST_F(TranslatedWindowTest, AboutBoxIsInTheLanguage) {
  const WindowTexts& t = Expected();
  const std::wstring title = platform::Widen(t.aboutTitle);
  const HWND about = OpenAboutBox(title.c_str());
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(ItemText(about, IDOK), t.ok);
  EXPECT_EQ(StaticTexts(about), (std::vector<std::string>{t.aboutLines[0], t.aboutLines[1]}));
  ::PostMessageW(about, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitFor([&] { return ::FindWindowW(L"#32770", title.c_str()) == nullptr; }));
}

TEST_F(TranslatedWindowTest, UpgradeLogsInTheLanguage) {
  const WindowTexts& t = Expected();
  Click(IDC_CONNECT);
  ASSERT_TRUE(WaitFor([&] { return HasRow(Item(IDC_LOG_LIST), t.connected); }));
  Click(IDC_START_UPGRADE);
  ASSERT_TRUE(WaitFor([&] { return HasRow(Item(IDC_LOG_LIST), t.done); }, 60))
      << "last row: " << ListRows(Item(IDC_LOG_LIST)).back();
  const std::vector<std::string> rows = ListRows(Item(IDC_LOG_LIST));
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(Text(rows[0]), t.starting);
  EXPECT_EQ(Text(rows[1]), t.fileLine);
  ExpectEveryRowCanBeScrolledToItsEnd();
  SaveScreenshotIfAsked();
}

TEST_F(TranslatedWindowTest, EscEndsTheProgram) { ExpectEscEndsTheProgram(); }

// The window started in a firmware folder whose SHA256SUMS lists the newest
// file, the one loaded at start-up, with KYT_LISTED_SHA256: when that is not
// the file's own KYT_FILE_SHA256, the log shows the refusal and no image is
// loaded; when it is, the file loads.
class FileCheckWindowTest : public RunningWindow {};

TEST_F(FileCheckWindowTest, StartUpChecksTheNewestFileAgainstTheList) {
  const std::string file = Env("KYT_FILE_SHA256");
  const std::string listed = Env("KYT_LISTED_SHA256");
  ASSERT_EQ(file.size(), 64u);
  ASSERT_EQ(listed.size(), 64u);
  const std::string refusal = "固件文件校验失败：the file's SHA-256 is " + file + ", not the " + listed +
                              " that SHA256SUMS lists";
  const std::string loaded = "转换后的BIN文件：kyt-app-V1.2.3.hex.bin,";
  const std::vector<std::string> rows = ListRows(Item(IDC_LOG_LIST));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(::SendMessageW(Item(IDC_FIRMWARE_COMBO), CB_GETCURSEL, 0, 0), 2);
  const auto loadedRows = std::count_if(rows.begin(), rows.end(),
                                        [&](const std::string& r) { return Text(r).starts_with(loaded); });
  const auto checkRows = std::count_if(rows.begin(), rows.end(), [&](const std::string& r) {
    return Text(r).starts_with("固件文件校验失败：");
  });
  if (file != listed) {
    EXPECT_EQ(Text(rows.back()), refusal);
    EXPECT_EQ(checkRows, 1);
    EXPECT_EQ(loadedRows, 0) << "the refused file was loaded all the same";
  } else {
    EXPECT_TRUE(Text(rows.back()).starts_with(loaded)) << rows.back();
    EXPECT_EQ(loadedRows, 1);
    EXPECT_EQ(checkRows, 0);
  }
}

TEST_F(FileCheckWindowTest, EscEndsTheProgram) { ExpectEscEndsTheProgram(); }

// The benchmark's upgrade from the window (bench/run_all.sh, part g), not
// run by the tests: one upgrade in English, the window looked at no more
// than it must be while it runs (its bar and lists, not its log rows), so
// that the answer times the device measures are the window's own.
class WindowBench : public RunningWindow {};

TEST_F(WindowBench, UpgradesOnce) {
  Click(IDC_CONNECT);
  ASSERT_TRUE(WaitFor([] { return HasRow(Item(IDC_LOG_LIST), "KYT device connected!!!"); }));
  Click(IDC_START_UPGRADE);
  // The lists are disabled while the transfer runs and enabled at its end.
  ASSERT_TRUE(WaitFor([] { return !::IsWindowEnabled(Item(IDC_FIRMWARE_COMBO)); }));
  ASSERT_TRUE(WaitFor([] { return ::IsWindowEnabled(Item(IDC_FIRMWARE_COMBO)) != FALSE; }, 900));
  const std::vector<std::string> rows = ListRows(Item(IDC_LOG_LIST));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(Text(rows.back()), "Upgrade successful");
  ExpectEscEndsTheProgram();
}

}  // namespace
}  // namespace kyt
