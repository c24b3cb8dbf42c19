/*
 * Lists one level of a folder and counts a file's hard links through Win32 calls. ListFolder
 * checks the folder's own attributes, then walks a find handle and sorts each entry by its
 * attribute bits. Both functions close their handle before judging the result; failure shows as
 * false with a text, or as a count of 0.
 */
#include "platform/folder_tree.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kyt::platform {

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>* entries, std::string* error) {
  entries->clear();
  // A junction or a link in the folder's own place is not listed as a folder.
  const DWORD own = ::GetFileAttributesW(folder.c_str());
  if (own == INVALID_FILE_ATTRIBUTES) {
    *error = SystemErrorText(::GetLastError());
    return false;
  }
  if ((own & FILE_ATTRIBUTE_DIRECTORY) == 0 || (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *error = SystemErrorText(ERROR_DIRECTORY);
    return false;
  }
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = (folder / L"*").wstring();
  const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return true;  // nothing in it
    *error = SystemErrorText(err);
    return false;
  }
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    FolderEntry entry{std::filesystem::path(name), EntryKind::kFile};
    const DWORD a = found.dwFileAttributes;
    // Tested before the directory bit because a junction carries both; in the other order it would
    // be listed as a folder.
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      entry.kind = EntryKind::kLink;
    } else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = EntryKind::kFolder;
    } else if ((a & FILE_ATTRIBUTE_DEVICE) != 0) {
      entry.kind = EntryKind::kOther;
    }
    entries->push_back(std::move(entry));
  } while (::FindNextFileW(h, &found));
  // Read before FindClose, which may overwrite it. Any code but ERROR_NO_MORE_FILES means the
  // listing broke off, and the entries gathered so far stay in the vector.
  const DWORD err = ::GetLastError();
  ::FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    *error = SystemErrorText(err);
    return false;
  }
  return true;
}

uint64_t NameCount(const std::filesystem::path& path) {
  // No access right asked for: only the file's information is read; the
  // reparse point itself is opened, never what it points to.
  const HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  // 0 stands for a failed query, as for a failed open; a file with one extra hard link gives 2.
  return ok ? info.nNumberOfLinks : 0;
}

}  // namespace kyt::platform
