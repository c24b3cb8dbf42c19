#include "platform/win32/program_launcher.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "platform/win32/wide_text.h"

namespace kyt::platform {
namespace {

std::wstring FindOnPath(const std::wstring& name) {
  const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return {};
  std::wstring path(n, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), n));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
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

// This process's environment with `overrides` ("NAME=value", or "NAME" to
// leave NAME out) put in, as a
// block for CreateProcessW. Names compare without regard to case.
std::wstring EnvironmentBlock(const std::vector<std::string>& overrides) {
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
    if (eq == 0 || entry.empty()) continue;
    if (eq == std::wstring::npos) {
      vars.erase(entry);  // "NAME": not passed on
      continue;
    }
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::wstring out;
  for (const auto& [name, value] : vars) out += name + L'=' + value + L'\0';
  out += L'\0';
  return out;
}

}  // namespace

std::wstring QuoteCommandLine(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const std::wstring& arg : args) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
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

namespace {

constexpr UINT kEnded = WM_APP + 1;
constexpr wchar_t kClassName[] = L"KytProcessLauncher";
constexpr std::size_t kOutputKept = 64 * 1024;

// What the worker thread hands to the window's thread.
struct Ended {
  uint64_t id;
  ProgramEnd outcome;
};

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w(text != nullptr ? text : L"", n);
  if (text != nullptr) ::LocalFree(text);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
  std::string out;
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(), size, nullptr, nullptr);
  return out.empty() ? "error " + std::to_string(error) : out;
}

// Reads a pipe to its end, keeping the first kOutputKept bytes.
void Drain(HANDLE pipe, std::string* kept) {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    const std::size_t room = kOutputKept - std::min(kOutputKept, kept->size());
    kept->append(buffer, std::min<std::size_t>(room, got));
  }
  ::CloseHandle(pipe);
}

}  // namespace

ProgramLauncher::ProgramLauncher() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  (void)::RegisterClassW(&wc);  // fails harmlessly when already registered
  window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (window_ != nullptr) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ProgramLauncher::~ProgramLauncher() {
  // Reports still on their way find no window and are dropped by the worker.
  if (window_ != nullptr) ::DestroyWindow(window_);
}

LRESULT CALLBACK ProgramLauncher::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kEnded) {
    std::unique_ptr<Ended> ended(reinterpret_cast<Ended*>(lparam));
    auto* self = reinterpret_cast<ProgramLauncher*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) self->Report(ended->id, ended->outcome);
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void ProgramLauncher::Report(uint64_t id, const ProgramEnd& end) {
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Done done = std::move(it->second);
  pending_.erase(it);
  if (done) done(end);
}

void ProgramLauncher::Start(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& environment, Done done) {
  const uint64_t id = nextId_++;
  pending_[id] = std::move(done);
  const HWND window = window_;
  const auto post = [window, id](ProgramEnd outcome) {
    auto* ended = new Ended{id, std::move(outcome)};
    if (window == nullptr || !::PostMessageW(window, kEnded, 0, reinterpret_cast<LPARAM>(ended))) delete ended;
  };
  const auto refuse = [&](std::string why) {
    ProgramEnd o;
    o.error = std::move(why);
    post(std::move(o));
  };

  std::wstring exe = Widen(program);
  if (exe.size() < 4 || ::CompareStringOrdinal(exe.c_str() + exe.size() - 4, 4, L".exe", 4, TRUE) != CSTR_EQUAL) {
    exe += L".exe";
  }
  const std::wstring path = FindOnPath(exe);
  if (path.empty()) return refuse(program + " not found on the PATH");

  std::vector<std::wstring> argv{path};
  for (const std::string& a : args) argv.push_back(Widen(a));
  std::wstring commandLine = QuoteCommandLine(argv);
  std::wstring env = EnvironmentBlock(environment);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr);
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (nul == INVALID_HANDLE_VALUE || !::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    const DWORD error = ::GetLastError();
    for (HANDLE h : {nul, outRead, outWrite, errRead, errWrite}) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    return refuse(SystemMessage(error));
  }
  // Only the child's ends are inherited.
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr,
                                   &si, &pi);
  const DWORD startError = ok ? 0 : ::GetLastError();
  ::CloseHandle(nul);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (!ok) {
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    return refuse(SystemMessage(startError));
  }
  ::CloseHandle(pi.hThread);
  // Not waited for on this thread: a worker waits and reports.
  std::thread([process = pi.hProcess, outRead, errRead, post] {
    ProgramEnd o;
    o.started = true;
    std::thread errReader(Drain, errRead, &o.errorOutput);
    Drain(outRead, &o.output);
    errReader.join();
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    o.exited = ::GetExitCodeProcess(process, &code) != 0;
    o.exitCode = o.exited ? static_cast<int>(code) : -1;
    if (!o.exited) o.error = "the program's end is unknown";
    ::CloseHandle(process);
    post(std::move(o));
  }).detach();
}

}  // namespace kyt::platform
