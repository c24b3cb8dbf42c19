// Whether the system has pseudo-terminals that open as a serial port
// opens, which the emulated device (kyt-devsim) serves.
#pragma once

namespace kyt::platform {

[[nodiscard]] bool HasPseudoTerminals();

}  // namespace kyt::platform
