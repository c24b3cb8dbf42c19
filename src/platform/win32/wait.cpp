#include "platform/win32/wait.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace kyt::platform {
namespace {

// How often the handles past the first 64 are looked at.
constexpr ULONGLONG kSliceMs = 5;

}  // namespace

void WaitForAny(std::span<void* const> handles, int timeoutMs) {
  std::vector<HANDLE> set;
  set.reserve(handles.size());
  for (void* h : handles) {
    if (h != nullptr) set.push_back(static_cast<HANDLE>(h));
  }
  const DWORD whole = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  if (set.empty()) {
    ::Sleep(whole);
    return;
  }
  if (set.size() <= MAXIMUM_WAIT_OBJECTS) {
    ::WaitForMultipleObjects(static_cast<DWORD>(set.size()), set.data(), FALSE, whole);
    return;
  }
  const ULONGLONG until = timeoutMs < 0 ? ~0ULL : ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    for (std::size_t from = MAXIMUM_WAIT_OBJECTS; from < set.size(); from += MAXIMUM_WAIT_OBJECTS) {
      const DWORD n = static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, set.size() - from));
      if (::WaitForMultipleObjects(n, set.data() + from, FALSE, 0) < WAIT_OBJECT_0 + n) return;
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= until) return;
    const DWORD slice = static_cast<DWORD>(std::min(until - now, kSliceMs));
    if (::WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, set.data(), FALSE, slice) < WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS) {
      return;
    }
  }
}

bool IsSignalled(void* handle) {
  return handle != nullptr && ::WaitForSingleObject(static_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0;
}

}  // namespace kyt::platform
