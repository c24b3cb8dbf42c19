#include "platform/append_file.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kyt::platform {
namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

bool AppendFile::Open(const std::string& path, std::string* error) {
  Close();
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end
  // of the file as it is then, also when other programs append meanwhile.
  // Read access too, to see whether the file ends with a line end; a file
  // that only lets us append is appended to all the same.
  const auto open = [&](DWORD access) {
    return ::CreateFileW(Widen(path).c_str(), access | FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE h = open(FILE_READ_DATA);
  readable_ = h != INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) h = open(0);
  if (h == INVALID_HANDLE_VALUE) {
    *error = SystemErrorText(::GetLastError());
    return false;
  }
  // Only a file on a disk is a record: a pipe would make every line wait
  // for its reader, and a device (NUL, COM3) keeps nothing.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    *error = "not a regular file";
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool AppendFile::EndsWithLineEnd() const {
  LARGE_INTEGER size{};
  if (!readable_ || !::GetFileSizeEx(AsHandle(handle_), &size) || size.QuadPart == 0) return true;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(size.QuadPart - 1);
  at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
  char last = 0;
  DWORD read = 0;
  return !::ReadFile(AsHandle(handle_), &last, 1, &read, &at) || read != 1 || last == '\n';
}

bool AppendFile::Append(std::string_view line, std::string* error) {
  if (handle_ == -1) {
    *error = SystemErrorText(ERROR_INVALID_HANDLE);
    return false;
  }
  std::string whole;
  if (cut_ || !EndsWithLineEnd()) whole += '\n';
  whole += line;
  whole += '\n';
  std::size_t done = 0;
  while (done < whole.size()) {
    DWORD written = 0;
    const bool ok = ::WriteFile(AsHandle(handle_), whole.data() + done, static_cast<DWORD>(whole.size() - done),
                                &written, nullptr) != 0;
    done += written;
    if (ok && written > 0) continue;
    *error = SystemErrorText(ok ? ERROR_DISK_FULL : ::GetLastError());
    // Part of the line went out: it is ended now if there is room for that,
    // else before the next line.
    if (done > 0) {
      DWORD ended = 0;
      cut_ = whole[done - 1] != '\n' && !(::WriteFile(AsHandle(handle_), "\n", 1, &ended, nullptr) && ended == 1);
    }
    return false;
  }
  cut_ = false;
  return true;
}

void AppendFile::Close() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
  handle_ = -1;
  readable_ = false;
  cut_ = false;
}

}  // namespace kyt::platform
