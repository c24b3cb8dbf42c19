#include "platform/host_name.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kyt::platform {

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) return "";
  return Narrow({name, size});
}

}  // namespace kyt::platform
