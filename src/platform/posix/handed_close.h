// How a serial port hands the program's PendingCloses a close it cannot
// make at once (posix/pending_closes.cpp).
#pragma once

namespace kyt::platform {

// Hands `fd` to the program's PendingCloses, which closes it with `close`
// (::close but in tests) on a thread of its own. False, with `fd` still
// open and the caller to close it, when no PendingCloses lives or no thread
// can be had.
[[nodiscard]] bool HandClose(int fd, int (*close)(int));

}  // namespace kyt::platform
