// The line settings of the device's serial port, on either end of it.
#pragma once

namespace kyt::platform {

// Sets the terminal `fd` to raw bytes at 115200 baud, 8N1, no flow control
// of either kind. With `readWaitTenths` 0, a read waits for one byte at
// least (VMIN 1), which on a descriptor that never blocks means: bytes,
// "none yet" (EAGAIN), or 0 for a hung-up line only. Above 0, a read
// returns at the first byte and waits for it that many tenths of a second
// at most (VMIN 0, VTIME): on a blocking descriptor it returns 0 once the
// time is over (or the line hung up); on one that never blocks, still
// EAGAIN for none yet (the wait is refused, not cut to 0 bytes). False,
// with errno set, when the terminal refuses.
[[nodiscard]] bool SetRawLine(int fd, unsigned char readWaitTenths = 0);

}  // namespace kyt::platform
