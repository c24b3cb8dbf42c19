// The line settings of the device's serial port, on either end of it.
#pragma once

namespace kyt::platform {

// Sets the terminal `fd` to raw bytes at 115200 baud, 8N1, no flow control
// of either kind. A read waits for one byte at least (VMIN 1), which on a
// descriptor that never blocks means: bytes, "none yet" (EAGAIN), or 0 for
// a hung-up line only. False, with errno set, when the terminal refuses.
[[nodiscard]] bool SetRawLine(int fd);

}  // namespace kyt::platform
