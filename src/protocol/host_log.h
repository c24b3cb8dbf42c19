// The log lines of a host run: one rendering of its events (host_events.h),
// the same in the windows and kytflash. Every text a host run's log shows is
// looked up here.
#pragma once

#include "base/event_log.h"
#include "protocol/host_events.h"

namespace kyt {

// Appends the lines that `event` shows in the log, if any (a start clears
// the log first). Events with no line: kTransferBegan, kTransferEnded,
// kGaveUp, and an erase-done after the first.
void LogHostEvent(EventLog& log, const HostEvent& event);

}  // namespace kyt
