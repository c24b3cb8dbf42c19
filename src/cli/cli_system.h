// What kytflash needs of the system it runs on besides the serial line, as
// the platform provides it (platform/cli_system.h).
#pragma once

#include "platform/cli_system.h"

namespace kyt::cli {

using platform::IsLiveTerminal;
using platform::kDevicePortPattern;
using platform::kPortExample;
using platform::PortPath;
using platform::PortShortName;
using platform::SamePort;
using platform::SetUpProcess;

}  // namespace kyt::cli
