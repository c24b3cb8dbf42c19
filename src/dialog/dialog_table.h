// The window's dialogs as data: every control's id, kind, style and place in
// dialog units, and its caption in the program's own language. The Qt
// window builds its main dialog from it (app/main_dialog.cpp); the build
// writes the Windows resource script from it, a dialog and string table per
// language of base/language_list.h (cmake/WriteWindowsDialogs.cmake), with
// each caption translated by that language's translations/*.ts file, as Qt
// translates it. No include guard: the includer defines the macros it
// needs. The build reads the lines as they stand: keep each entry on one
// line, strings without '"' or ';' in them.
//
// KYT_DIALOG(name, id, width, height, style, extended style, caption)
//   A dialog template; its KYT_CONTROLs follow, in tab order.
// KYT_CONTROL(dialog, kind, id name, id, object name, caption, class, x, y, width, height, style)
//   kind: the resource script's control statement. The caption is a
//   QT_TRANSLATE_NOOP(context, text) for a text the user reads, a string for
//   one that is never translated, or (ICON) the icon's resource name. class:
//   the window class of a CONTROL (the progress bar's is PROGRESS_CLASS),
//   else "". object name: the Qt object's name, "" for its id's number.
// KYT_PLACE(dialog, id name, language, x, y, width, height)
//   Where a control sits in one language when its caption there needs
//   more room than it has in the program's own.
// KYT_STRING(id name, id, text)
//   An entry of the string table.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

KYT_DIALOG(IDD_ABOUTBOX, 100, 170, 62, "DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU", "", QT_TRANSLATE_NOOP("kyt::CAboutDlg", "关于 kyt-duvazevude"))
KYT_CONTROL(IDD_ABOUTBOX, ICON, IDC_STATIC, -1, "aboutIcon", "IDR_MAINFRAME", "", 14, 14, 21, 20, "")
KYT_CONTROL(IDD_ABOUTBOX, LTEXT, IDC_STATIC, -1, "aboutName", QT_TRANSLATE_NOOP("kyt::CAboutDlg", "kyt-duvazevude，1.0 版"), "", 42, 14, 114, 8, "SS_NOPREFIX")
KYT_CONTROL(IDD_ABOUTBOX, LTEXT, IDC_STATIC, -1, "aboutRights", QT_TRANSLATE_NOOP("kyt::CAboutDlg", "© 2026 KYT 固件升级工具"), "", 42, 26, 114, 8, "")
KYT_CONTROL(IDD_ABOUTBOX, DEFPUSHBUTTON, IDOK, 1, "", QT_TRANSLATE_NOOP("kyt::CAboutDlg", "确定"), "", 113, 41, 50, 14, "WS_GROUP")

// The main dialog. No push button is the default one. The serial line has
// no control on this edition; 1013 keeps its place, hidden. The group boxes
// stand under the controls inside them.
KYT_DIALOG(IDD_KYTDUVAZEVUDE_DIALOG, 102, 249, 220, "DS_SETFONT | DS_FIXEDSYS | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME", "WS_EX_APPWINDOW", "kyt-duvazevude-1.0.12")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, COMBOBOX, IDC_PORT_COMBO, 1000, "", "", "", 12, 17, 111, 30, "CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, PUSHBUTTON, IDC_CONNECT, 1001, "", QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "连接"), "", 166, 16, 34, 14, "WS_TABSTOP")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, PUSHBUTTON, IDC_REFRESH_PORTS, 1002, "", QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "刷新"), "", 129, 16, 34, 14, "WS_TABSTOP")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, COMBOBOX, IDC_FIRMWARE_COMBO, 1004, "", "", "", 12, 52, 224, 30, "CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, GROUPBOX, IDC_STATIC, -1, "serialGroup", QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "串口"), "", 5, 2, 237, 37, "")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, GROUPBOX, IDC_STATIC, -1, "firmwareGroup", QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "固件信息"), "", 5, 39, 237, 54, "")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, PUSHBUTTON, IDC_REFRESH_FIRMWARE, 1005, "", QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "刷新固件列表"), "", 12, 70, 50, 14, "WS_TABSTOP")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, PUSHBUTTON, IDC_DISCONNECT, 1006, "", QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "断开"), "", 203, 16, 34, 14, "WS_TABSTOP")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, PUSHBUTTON, IDC_FETCH_FIRMWARE, 1007, "", QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "获取最新固件"), "", 70, 70, 50, 14, "WS_TABSTOP")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, PUSHBUTTON, IDC_CLEAR_LOG, 1008, "", QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "清空显示"), "", 128, 70, 50, 14, "WS_TABSTOP")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, PUSHBUTTON, IDC_START_UPGRADE, 1009, "", QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "开始升级"), "", 186, 70, 50, 14, "WS_TABSTOP")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, LISTBOX, IDC_LOG_LIST, 1011, "", "", "", 5, 95, 237, 117, "LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, CONTROL, IDC_PROGRESS, 1012, "", "", "msctls_progress32", 0, 213, 249, 7, "WS_BORDER")
KYT_CONTROL(IDD_KYTDUVAZEVUDE_DIALOG, CONTROL, IDC_SERIAL, 1013, "", "", "Static", 113, 0, 60, 25, "SS_LEFT | NOT WS_VISIBLE | WS_TABSTOP")

// The English captions are wider than the Chinese ones: the port list gives
// 8 units to 断开's "Disconnect", and 清空显示's "Clear log" gives 6 to "Start
// upgrade". Everything else sits where it does in Chinese.
KYT_PLACE(IDD_KYTDUVAZEVUDE_DIALOG, IDC_PORT_COMBO, kEnglish, 12, 17, 103, 30)
KYT_PLACE(IDD_KYTDUVAZEVUDE_DIALOG, IDC_CONNECT, kEnglish, 158, 16, 34, 14)
KYT_PLACE(IDD_KYTDUVAZEVUDE_DIALOG, IDC_REFRESH_PORTS, kEnglish, 121, 16, 34, 14)
KYT_PLACE(IDD_KYTDUVAZEVUDE_DIALOG, IDC_DISCONNECT, kEnglish, 195, 16, 42, 14)
KYT_PLACE(IDD_KYTDUVAZEVUDE_DIALOG, IDC_CLEAR_LOG, kEnglish, 128, 70, 44, 14)
KYT_PLACE(IDD_KYTDUVAZEVUDE_DIALOG, IDC_START_UPGRADE, kEnglish, 180, 70, 56, 14)

KYT_STRING(IDS_ABOUTBOX, 101, QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "关于 kyt-duvazevude(&A)..."))
KYT_STRING(IDS_FIRMWARE_PLACEHOLDER, 103, QT_TRANSLATE_NOOP("kyt::CkytduvazevudeDlg", "<可用的固件版本列表>"))
