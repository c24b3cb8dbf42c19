#include "platform/win32/wait.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace kyt::platform {
namespace {

// How often the handles past the first 64 are looked at.
constexpr ULONGLONG kSliceMs = 5;

// One wait over up to 64 handles: the position of the one set, kWaitTimedOut
// or kWaitFailed.
std::ptrdiff_t WaitSome(std::span<const HANDLE> set, DWORD timeoutMs) {
  const DWORD n = static_cast<DWORD>(set.size());
  const DWORD r = ::WaitForMultipleObjects(n, set.data(), FALSE, timeoutMs);
  if (r < WAIT_OBJECT_0 + n) return static_cast<std::ptrdiff_t>(r - WAIT_OBJECT_0);
  // An abandoned mutex counts as set; the programs wait on events only.
  if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + n) return static_cast<std::ptrdiff_t>(r - WAIT_ABANDONED_0);
  return r == WAIT_TIMEOUT ? kWaitTimedOut : kWaitFailed;
}

}  // namespace

std::ptrdiff_t WaitForAny(std::span<void* const> handles, int timeoutMs) {
  std::vector<HANDLE> set;
  std::vector<std::size_t> indexOf;  // set[i] is handles[indexOf[i]]
  set.reserve(handles.size());
  indexOf.reserve(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (handles[i] == nullptr) continue;
    set.push_back(static_cast<HANDLE>(handles[i]));
    indexOf.push_back(i);
  }
  const DWORD whole = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  if (set.empty()) {
    ::Sleep(whole);
    return kWaitTimedOut;
  }
  const auto found = [&](std::ptrdiff_t at, std::size_t from) {
    return at >= 0 ? static_cast<std::ptrdiff_t>(indexOf[from + static_cast<std::size_t>(at)]) : at;
  };
  if (set.size() <= MAXIMUM_WAIT_OBJECTS) return found(WaitSome(set, whole), 0);
  const ULONGLONG until = timeoutMs < 0 ? ~0ULL : ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  const std::span<const HANDLE> all(set);
  for (;;) {
    for (std::size_t from = MAXIMUM_WAIT_OBJECTS; from < set.size(); from += MAXIMUM_WAIT_OBJECTS) {
      const std::size_t n = std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, set.size() - from);
      const std::ptrdiff_t at = WaitSome(all.subspan(from, n), 0);
      if (at != kWaitTimedOut) return found(at, from);
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= until) return kWaitTimedOut;
    const DWORD slice = static_cast<DWORD>(std::min(until - now, kSliceMs));
    const std::ptrdiff_t at = WaitSome(all.first(MAXIMUM_WAIT_OBJECTS), slice);
    if (at != kWaitTimedOut) return found(at, 0);
  }
}

bool IsSignalled(void* handle) {
  return handle != nullptr && ::WaitForSingleObject(static_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0;
}

}  // namespace kyt::platform
