// The calls the POSIX implementations need that POSIX leaves to each
// system, one implementation per system (linux/system_calls.cpp).
#pragma once

namespace kyt::platform {

// A pipe whose two ends close on exec, made so at once (no other thread's
// child can inherit them); with both ends non-blocking when `nonBlocking`.
// False, with errno set, when the system cannot make one.
[[nodiscard]] bool MakeCloseOnExecPipe(int fds[2], bool nonBlocking = false);

}  // namespace kyt::platform
