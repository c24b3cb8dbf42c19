#include "platform/cli_system.h"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace kyt::platform {

const char* const kDevicePortPattern = "USBSER<nnn>";
const char* const kPortExample = "COM3";

namespace {

UINT gConsoleOutputCp = 0;

void RestoreConsole() {
  if (gConsoleOutputCp != 0) ::SetConsoleOutputCP(gConsoleOutputCp);
}

bool IsComName(std::string_view name) {
  return name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
         (name[2] == 'M' || name[2] == 'm') &&
         std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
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

std::string PortPath(std::string_view port) {
  if (IsComName(port)) return "COM" + std::string(port.substr(3));
  return std::string(port);
}

bool SamePort(const std::string& a, const std::string& b) {
  const auto key = [](const std::string& port) {
    std::string name = PortShortName(port);
    if (IsComName(name)) name = "COM" + name.substr(3);
    return name;
  };
  return key(a) == key(b);
}

std::string PortShortName(const std::string& port) {
  return port.starts_with("\\\\.\\") ? port.substr(4) : port;
}

}  // namespace kyt::platform
