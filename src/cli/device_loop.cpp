/*
 * Small decisions about runs that need no system call: when the bounded read may replace the full
 * wait, when a run is repeated, and which exit status speaks for several runs.
 */
#include "cli/device_loop.h"

#include <algorithm>
#include <optional>

#include "cli/cli_common.h"
#include "platform/serial_port.h"

namespace kyt::cli {

bool MayReadAlone(const LoneRead& r) {
  constexpr Duration kMargin = 2 * platform::SerialPort::kReadWithin;
  if (r.portEvents || !r.canWaitToRead || r.wantsWrite || r.signalPending) return false;
  if (r.maxWait && *r.maxWait < kMargin) return false;
  return r.untilDeadline >= kMargin;
}

bool TriesAgain(int status, int attempt, int retries) {
  // Attempts count from 1: with 2 retries, attempts 1 and 2 may be followed by another, and
  // attempt 3 is the last.
  return (status == kExitSilent || status == kExitIncomplete) && attempt <= retries;
}

std::string TryingAgainNote(const std::string& port, int attempt, int retries) {
  return port + ": trying again (attempt " + std::to_string(attempt + 1) + " of " + std::to_string(retries + 1) +
         ")";
}

bool AllFinished(const std::vector<std::unique_ptr<DeviceRun>>& runs) {
  return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->finished(); });
}

int OverallStatus(const std::vector<std::unique_ptr<DeviceRun>>& runs) {
  std::optional<int> failed;
  for (const auto& r : runs) {
    // Successes stay out of the comparison: one kExitOk and two kExitSilent give kExitSilent.
    if (r->status() == kExitOk) continue;
    if (failed && *failed != r->status()) return kExitSomeFailed;
    failed = r->status();
  }
  return failed.value_or(kExitOk);
}

}  // namespace kyt::cli
