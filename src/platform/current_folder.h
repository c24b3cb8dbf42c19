// The program's current folder, where the window looks for the firmware.
#pragma once

#include <optional>
#include <string>

namespace kyt::platform {

// The current folder's full path in UTF-8 (whatever the system's own
// encoding of names), or nullopt when the system cannot tell it (the
// folder was removed).
[[nodiscard]] std::optional<std::string> CurrentFolder();

}  // namespace kyt::platform
