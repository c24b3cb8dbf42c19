#include "platform/file_reader.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/wide_text.h"

namespace kyt::platform {
namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

bool FileReader::Open(const std::string& path, std::string* error) {
  Close();
  const std::wstring wide = Widen(path);
  // A folder is told as such, not as the access refusal that opening it
  // this way would give.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = "not a regular file (a folder)";
    return false;
  }
  // Others may go on reading and writing the file; a folder cannot be
  // opened this way at all (that takes FILE_FLAG_BACKUP_SEMANTICS).
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = SystemErrorText(::GetLastError());
    return false;
  }
  // Only a disk file: a console, a pipe or a device named like a file is
  // refused before anything is read from it.
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    *error = type == FILE_TYPE_PIPE   ? "not a regular file (a pipe)"
             : type == FILE_TYPE_CHAR ? "not a regular file (a device)"
                                      : "not a regular file";
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    *error = SystemErrorText(err);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  size_ = size.QuadPart > 0 ? static_cast<uint64_t>(size.QuadPart) : 0;
  bytesRead_ = 0;
  return true;
}

std::ptrdiff_t FileReader::Read(std::span<char> buffer, std::string* error) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(AsHandle(handle_), buffer.data(), want, &got, nullptr)) {
    *error = SystemErrorText(::GetLastError());
    return -1;
  }
  bytesRead_ += got;
  return static_cast<std::ptrdiff_t>(got);
}

bool FileReader::Rewind(std::string* error) {
  LARGE_INTEGER start{};
  if (::SetFilePointerEx(AsHandle(handle_), start, nullptr, FILE_BEGIN)) return true;
  *error = SystemErrorText(::GetLastError());
  return false;
}

void FileReader::Close() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
  handle_ = -1;
  size_ = 0;
}

// Windows maps fresh pages of the heap on first touch and offers no call
// to do it ahead for committed memory; the loader works the same without.
void MapAhead(void*, std::size_t) {}

}  // namespace kyt::platform
