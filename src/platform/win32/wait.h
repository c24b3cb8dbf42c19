// Waiting on several of the system's events at once, for a loop that serves
// many things on one thread (kytflash's device loop, through the platform's
// Waiter).
#pragma once

#include <cstddef>
#include <span>

namespace kyt::platform {

// What WaitForAny returns when `timeoutMs` ran out, and when the system
// refused the wait (a handle that is no longer valid).
inline constexpr std::ptrdiff_t kWaitTimedOut = -1;
inline constexpr std::ptrdiff_t kWaitFailed = -2;

// Waits until one of `handles` (events, as HANDLEs; null ones are passed
// over) is set, or `timeoutMs` is over (negative: no bound), and returns the
// index in `handles` of one that was set (an auto-reset event is reset by
// the wait), or kWaitTimedOut / kWaitFailed. Any number of handles: past the
// system's 64 at once, the rest are looked at every few milliseconds.
std::ptrdiff_t WaitForAny(std::span<void* const> handles, int timeoutMs);

// Whether `handle` is set, without waiting (an auto-reset event is reset by
// the look); false for null.
[[nodiscard]] bool IsSignalled(void* handle);

}  // namespace kyt::platform
