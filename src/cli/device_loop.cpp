#include "cli/device_loop.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "cli/cli_common.h"

namespace kyt::cli {

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::vector<bool> ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs,
                            const std::vector<int>& extra, int maxWaitMs) {
  std::vector<pollfd> fds;
  std::vector<DeviceRun*> owners;
  double next = std::numeric_limits<double>::infinity();
  for (auto& r : runs) {
    if (r->finished()) continue;
    next = std::min(next, r->deadline());
    if (r->fd() >= 0) {
      fds.push_back({r->fd(), static_cast<short>(POLLIN | (r->WantsWrite() ? POLLOUT : 0)), 0});
      owners.push_back(r.get());
    }
  }
  for (int fd : extra) fds.push_back({fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0});
  const double wait = std::ceil((next - Now()) * 1000);
  int waitMs = !std::isfinite(wait) ? -1 : static_cast<int>(std::clamp(wait, 0.0, 60'000.0));
  if (maxWaitMs >= 0 && (waitMs < 0 || maxWaitMs < waitMs)) waitMs = maxWaitMs;
  const int ready = ::poll(fds.data(), fds.size(), waitMs);
  const double now = Now();
  std::vector<bool> readable(extra.size(), false);
  if (ready > 0) {
    for (std::size_t i = 0; i < owners.size(); ++i) {
      // The rest of a frame first: an answer the device waits for.
      if (fds[i].revents & POLLOUT) owners[i]->OnWritable(now);
      if (fds[i].revents & ~POLLOUT) owners[i]->OnReadable(now);
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
      readable[i] = extra[i] >= 0 && fds[owners.size() + i].revents != 0;
    }
  }
  for (auto& r : runs) r->OnTime(now);
  return readable;
}

bool AllFinished(const std::vector<std::unique_ptr<DeviceRun>>& runs) {
  return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->finished(); });
}

int OverallStatus(const std::vector<std::unique_ptr<DeviceRun>>& runs) {
  std::optional<int> failed;
  for (const auto& r : runs) {
    if (r->status() == kExitOk) continue;
    if (failed && *failed != r->status()) return kExitSomeFailed;
    failed = r->status();
  }
  return failed.value_or(kExitOk);
}

}  // namespace kyt::cli
