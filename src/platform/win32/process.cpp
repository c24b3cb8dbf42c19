// Processes on Windows, as far as the programs built for it ask: the one
// helper started here with its output read is the emulated device, which
// serves a pseudo-terminal and so runs on Linux only (HasPseudoTerminals
// is false, and --demo is refused before any start).
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/process.h"
#include "platform/win32/wide_text.h"

namespace kyt::platform {

struct ChildProcess::State {};

ChildProcess::ChildProcess() : s_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::Start(const std::vector<std::string>&, std::string* error) {
  *error = "starting a helper program whose output is read is not available on Windows";
  return false;
}

bool ChildProcess::ReadFirstLine(int, std::string*) { return false; }

int ChildProcess::WaitForExit(int) { return -1; }

int ChildProcess::id() const { return 0; }

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::string ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  return Narrow(std::filesystem::path(std::wstring(path, n)).parent_path().wstring());
}

bool IsExecutableFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest = path;
  while (true) {
    const std::size_t semicolon = rest.find(';');
    const std::string dir(rest.substr(0, semicolon));
    if (!dir.empty()) {
      for (const std::string& candidate : {dir + "\\" + name + ".exe", dir + "\\" + name}) {
        if (IsExecutableFile(candidate)) return candidate;
      }
    }
    if (semicolon == std::string_view::npos) return "";
    rest.remove_prefix(semicolon + 1);
  }
}

// Windows has no SIGPIPE: a write to a pipe with no reader fails.
void IgnoreBrokenPipes() {}

}  // namespace kyt::platform
