#include "platform/current_folder.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kyt::platform {

std::optional<std::string> CurrentFolder() {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring dir(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, dir.data());
  if (got == 0 || got >= n) return std::nullopt;
  dir.resize(got);
  return Narrow(dir);
}

}  // namespace kyt::platform
