#include "platform/console.h"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace kyt::platform {
namespace {

UINT gConsoleOutputCp = 0;

void RestoreConsole() {
  if (gConsoleOutputCp != 0) ::SetConsoleOutputCP(gConsoleOutputCp);
}

}  // namespace

void SetUpProcess(int* argc, char*** argv) {
  // The C runtime's argv is in the ANSI code page, which cannot hold every
  // file name; the command line itself is UTF-16.
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide != nullptr) {
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    args.clear();
    for (int i = 0; i < n; ++i) args.push_back(platform::Narrow(wide[i]));
    ::LocalFree(wide);
    pointers.clear();
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    *argc = n;
    *argv = pointers.data();
  }
  // The program writes UTF-8; a console shows it as such only when told.
  const UINT before = ::GetConsoleOutputCP();
  if (before != 0 && before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    gConsoleOutputCp = before;
    std::atexit(RestoreConsole);
  }
}

bool IsLiveTerminal(std::FILE* stream) {
  const intptr_t os = ::_get_osfhandle(::_fileno(stream));
  const HANDLE h = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  if (os == -1 || !::GetConsoleMode(h, &mode)) return false;  // a file or a pipe
  // Consoles of Windows 10 and later redraw a line with the same sequences
  // as a terminal once asked to; older ones get plain progress lines.
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace kyt::platform
