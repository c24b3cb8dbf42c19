// The stop signals kytflash's device loop waits on, as the platform
// provides them (platform/stop_signals.h).
#pragma once

#include "platform/stop_signals.h"

namespace kyt::cli {

using platform::SignalName;
using platform::StopSignals;

}  // namespace kyt::cli
