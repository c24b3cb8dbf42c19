// kyt-duvazevude for Windows: the desktop firmware upgrader. The program
// lives as long as its one dialog.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "base/event_log.h"
#include "dialog/dialog_logic.h"
#include "platform/pending_closes.h"
#include "platform/system_clock.h"
#include "platform/win32/wide_text.h"
#include "serial/system_port_source.h"
#include "win/main_dialog.h"
#include "win/win32_process_launcher.h"
#include "win/window_language.h"

namespace {

// The one option: --record FILE (or --record=FILE). False, with a message
// for the user, when the command line holds anything else.
bool ParseCommandLine(std::string* recordPath, std::wstring* problem) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return true;
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--record" && i + 1 < argc && argv[i + 1][0] != L'\0') {
      *recordPath = kyt::platform::Narrow(argv[++i]);
    } else if (arg.rfind(L"--record=", 0) == 0 && arg.size() > 9) {
      *recordPath = kyt::platform::Narrow(arg.substr(9));
    } else {
      *problem = arg.rfind(L"--record", 0) == 0 ? L"--record needs a file" : L"unknown argument: " + arg;
      ok = false;
    }
  }
  ::LocalFree(argv);
  return ok;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);

  std::string recordPath;
  std::wstring problem;
  if (!ParseCommandLine(&recordPath, &problem)) {
    const std::wstring text = problem + L"\n\nkyt-duvazevude [--record FILE]";
    ::MessageBoxW(nullptr, text.c_str(), L"kyt-duvazevude", MB_OK | MB_ICONERROR);
    return 1;
  }

  const kyt::Language language = kyt::UseUserInterfaceLanguage();
  // Refused at once, as kytflash refuses it, not when the first upgrade ends.
  if (!recordPath.empty()) {
    if (const auto problem = kyt::RecordFileProblem(recordPath, language)) {
      ::MessageBoxW(nullptr, kyt::platform::Widen(*problem).c_str(), L"kyt-duvazevude", MB_OK | MB_ICONERROR);
      return 1;
    }
  }
  const kyt::LocalResources resources(instance, kyt::ResourceLanguage(language));
  const kyt::platform::PendingCloses pendingCloses;  // the ports' closes still to be made: none here
  kyt::platform::SystemClock clock;
  kyt::Win32ProcessLauncher launcher;
  kyt::SystemPortSource ports;
  const kyt::WinContext context{clock, launcher, ports, recordPath, language};
  kyt::CkytduvazevudeDlg dialog(resources, context);
  (void)dialog.DoModal();
  return 0;
}
