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
  const HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

bool AppendFile::Append(std::string_view line, std::string* error) {
  if (handle_ == -1) {
    *error = SystemErrorText(ERROR_INVALID_HANDLE);
    return false;
  }
  std::string whole(line);
  whole += '\n';
  DWORD written = 0;
  if (!::WriteFile(AsHandle(handle_), whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr)) {
    *error = SystemErrorText(::GetLastError());
    return false;
  }
  if (written != whole.size()) {
    DWORD ignored = 0;
    (void)::WriteFile(AsHandle(handle_), "\n", 1, &ignored, nullptr);
    *error = SystemErrorText(ERROR_DISK_FULL);
    return false;
  }
  return true;
}

void AppendFile::Close() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

}  // namespace kyt::platform
