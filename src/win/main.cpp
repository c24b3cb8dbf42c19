// kyt-duvazevude for Windows: the desktop firmware upgrader. The program
// lives as long as its one dialog.
#include <windows.h>
#include <commctrl.h>

#include "common/event_log.h"
#include "serial/win32/registry_port_source.h"
#include "win/main_dialog.h"
#include "win/win32_process_launcher.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);

  kyt::SystemClock clock;
  kyt::Win32ProcessLauncher launcher;
  kyt::RegistryPortSource ports;
  const kyt::WinContext context{clock, launcher, ports};
  kyt::CkytduvazevudeDlg dialog(instance, context);
  (void)dialog.DoModal();
  return 0;
}
