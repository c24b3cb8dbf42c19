#include "platform/output_file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/win32/wide_text.h"

namespace kyt::platform {
namespace {

using platform::SystemErrorText;
using platform::Widen;

struct FileId {
  DWORD volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// The file `path` names, following links; nullopt when it cannot be opened.
std::optional<FileId> IdentifyFile(const std::wstring& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD m = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return path;
  full.resize(m);
  return full;
}

// The folder that holds `path`, where its temporary file must lie so that
// it can be moved into place.
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  return path.substr(0, slash + 1 == path.size() ? slash + 1 : slash);
}

// A short name of our own in `folder`: the output's name may already use up
// all the characters a name may have.
std::wstring TemporaryName(const std::wstring& folder) {
  static unsigned counter = 0;
  uint64_t x = ::GetTickCount64() ^ (static_cast<uint64_t>(::GetCurrentProcessId()) << 32) ^
               (static_cast<uint64_t>(++counter) * 0x9E3779B97F4A7C15ull);
  LARGE_INTEGER ticks{};
  ::QueryPerformanceCounter(&ticks);
  x ^= static_cast<uint64_t>(ticks.QuadPart);
  static const wchar_t kDigits[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring name = folder + L"\\.kytflash-";
  for (int i = 0; i < 8; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    name += kDigits[(x >> 33) % (sizeof kDigits / sizeof kDigits[0] - 1)];
  }
  return name;
}

// Ctrl-C and Ctrl-Break while the file is written: taken note of, so that
// the temporary file is removed and the output left as it was, instead of
// the program ending with the file half written.
std::atomic<bool> gInterrupted{false};

BOOL WINAPI NoteInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  gInterrupted.store(true);
  return TRUE;
}

class InterruptWatch {
 public:
  InterruptWatch() {
    gInterrupted.store(false);
    ::SetConsoleCtrlHandler(NoteInterrupt, TRUE);
  }
  ~InterruptWatch() { ::SetConsoleCtrlHandler(NoteInterrupt, FALSE); }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
};

// Marks the open file to be deleted when its handle closes (or to be kept).
bool SetDeleteOnClose(HANDLE h, bool remove) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// 0, or the error of the failure.
DWORD WriteAll(HANDLE h, std::span<const uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 24));
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + done, want, &n, nullptr)) return ::GetLastError();
    done += n;
  }
  return ::FlushFileBuffers(h) ? 0 : ::GetLastError();
}

}  // namespace

OutputRefusal CheckOutput(const std::string& out, const std::string& input, std::string* what) {
  const std::wstring path = FullPath(Widen(out));
  // "NUL", "COM3", "\\.\pipe\x": names of devices, never files.
  if (path.starts_with(L"\\\\.\\") || path.starts_with(L"\\\\?\\GLOBALROOT")) {
    *what = "a device";
    return OutputRefusal::kNotRegular;
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return OutputRefusal::kNone;  // created; the write says why not
  const std::optional<FileId> target = IdentifyFile(path);
  const std::optional<FileId> in = IdentifyFile(FullPath(Widen(input)));
  if (target && in && *target == *in) return OutputRefusal::kIsInput;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Replacing a link would not write where it points; writing where it
    // points would change a file elsewhere. Neither is asked for plainly.
    *what = "a symbolic link";
    return OutputRefusal::kNotRegular;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *what = "a folder";
    return OutputRefusal::kNotRegular;
  }
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    *what = "a device";
    return OutputRefusal::kNotRegular;
  }
  return OutputRefusal::kNone;
}

bool WriteWholeFile(const std::string& out, std::span<const uint8_t> data, std::string* error,
                    WriteOptions) {
  const std::wstring target = Widen(out);
  const std::wstring folder = FolderOf(target);
  InterruptWatch watch;
  HANDLE h = INVALID_HANDLE_VALUE;
  std::wstring tmp;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = TemporaryName(folder);
    h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    *error = SystemErrorText(::GetLastError());
    return false;
  }
  // Until it is complete the file goes with its handle, however the
  // program ends.
  const bool disposable = SetDeleteOnClose(h, true);
  DWORD err = WriteAll(h, data);
  if (err == 0 && gInterrupted.load()) err = ERROR_CANCELLED;
  if (err == 0 && disposable && !SetDeleteOnClose(h, false)) err = ::GetLastError();
  if (err != 0) {
    ::CloseHandle(h);
    if (!disposable) ::DeleteFileW(tmp.c_str());
    *error = err == ERROR_CANCELLED ? "interrupted" : SystemErrorText(err);
    return false;
  }
  ::CloseHandle(h);
  if (!::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    *error = SystemErrorText(err);
    return false;
  }
  return true;
}

}  // namespace kyt::platform
