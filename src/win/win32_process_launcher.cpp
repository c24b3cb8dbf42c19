/*
 * Starts a console program in the background and does not wait for it. StartDetached resolves the
 * name to a full path with FindOnPath, turns the arguments into one command line with
 * QuoteCommandLine, merges the overrides into a copy of this process's environment with
 * EnvironmentBlock, and passes all three to CreateProcessW. The child gets no console window, and
 * its standard streams go to the NUL device. Nothing is kept between calls.
 */
#include "win/win32_process_launcher.h"

#include <windows.h>

#include <map>

#include "platform/win32/wide_text.h"

namespace kyt {
namespace {

using platform::Widen;

// Returns the full path of the first match in PATH order, or an empty string. Entries without a
// drive letter and root, network shares included, are skipped.
std::wstring FindOnPath(const std::wstring& name) {
  const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return {};
  std::wstring path(n, L'\0');
  // The first call counted the terminating null, the second does not, so this trims it off.
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), n));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    // Moved on before the checks below, so that their `continue` cannot loop on the same entry.
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    // Only absolute folders: a relative entry would be the current folder again.
    if (dir.size() < 3 || dir[1] != L':' || (dir[2] != L'\\' && dir[2] != L'/')) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    const std::wstring candidate = dir + name;
    const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return candidate;
    }
  }
  return {};
}

// This process's environment with `overrides` ("NAME=value") put in, as a
// block for CreateProcessW. Names compare without regard to case.
std::wstring EnvironmentBlock(const std::vector<std::string>& overrides) {
  // Makes an override named "Path" replace an inherited "PATH" instead of standing beside it; it
  // also gives the block the sorted order Windows expects.
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    }
  };
  std::map<std::wstring, std::wstring, NoCase> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
    const std::wstring entry(p);
    const std::size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    if (eq == std::wstring::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  for (const std::string& o : overrides) {
    const std::wstring entry = Widen(o);
    const std::size_t eq = entry.find(L'=');
    // An override without '=' or without a name is ignored; "NAME=" sets an empty value.
    if (eq == std::wstring::npos || eq == 0) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::wstring out;
  for (const auto& [name, value] : vars) out += name + L'=' + value + L'\0';
  // A second null after the last entry's own ends the block.
  out += L'\0';
  return out;
}

}  // namespace

// Quotes so that the usual Windows argument parsing gives back the same strings.
std::wstring QuoteCommandLine(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const std::wstring& arg : args) {
    if (!line.empty()) line += L' ';
    // An empty argument must become "" or it would vanish from the child's list.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    // Length of the current run of backslashes, held back because the next character decides
    // whether they double: a\"b is written with three before the quote, a\b c keeps its one.
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
      else line.append(backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');  // before the closing quote
    line += L'"';
  }
  return line;
}

bool Win32ProcessLauncher::StartDetached(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& environment) {
  std::wstring exe = Widen(program);
  // "tool" becomes "tool.exe", "TOOL.EXE" stays, and "tool.cmd" becomes "tool.cmd.exe".
  if (exe.size() < 4 || ::CompareStringOrdinal(exe.c_str() + exe.size() - 4, 4, L".exe", 4, TRUE) != CSTR_EQUAL) {
    exe += L".exe";
  }
  const std::wstring path = FindOnPath(exe);
  if (path.empty()) return false;

  std::vector<std::wstring> argv{path};
  for (const std::string& a : args) argv.push_back(Widen(a));
  // Not const: CreateProcessW may write into this buffer.
  std::wstring commandLine = QuoteCommandLine(argv);
  std::wstring env = EnvironmentBlock(environment);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  // Only the NUL handle is inheritable here; the serial port is not.
  const BOOL ok = ::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr,
                                   &si, &pi);
  ::CloseHandle(nul);
  if (!ok) return false;
  // Not waited for: the fetch runs on its own.
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  // True means only that the process was created, not that its work succeeded.
  return true;
}

}  // namespace kyt
