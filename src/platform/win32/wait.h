// Waiting on several of the system's events at once, for a loop that serves
// many things on one thread (kytflash's device loop).
#pragma once

#include <span>

namespace kyt::platform {

// Waits until one of `handles` (events, as HANDLEs; null ones are passed
// over) is set, or `timeoutMs` is over (negative: no bound). Any number of
// handles: past the system's 64 at once, the rest are looked at every few
// milliseconds.
void WaitForAny(std::span<void* const> handles, int timeoutMs);

// Whether `handle` is set, without waiting (an auto-reset event is reset by
// the look); false for null.
[[nodiscard]] bool IsSignalled(void* handle);

}  // namespace kyt::platform
