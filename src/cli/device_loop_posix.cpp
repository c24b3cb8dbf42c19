// The device loop on Linux: one poll over every run's port, the stop
// signals' pipe and, for a station, the udev monitor; each run is served as
// its bytes come and when its time is up, and none waits for another.
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "cli/device_loop.h"
#include "cli/stop_signals.h"
#include "platform/posix/serial_port.h"
#include "platform/posix/udev_event_source.h"

namespace kyt::cli {
namespace {

// The link of a run: the platform's serial port, waited on by this loop.
// Writing never waits: what the driver has no room for goes out when the
// line drains (the loop waits for room while some is kept).
class PosixDeviceLink final : public DeviceLink {
 public:
  [[nodiscard]] bool Open(const std::string& portName, std::string* error) override {
    return port_.Open(portName, error);
  }
  void Close() override { port_.Close(); }
  [[nodiscard]] bool IsOpen() const override { return port_.IsOpen(); }
  bool Write(std::span<const uint8_t> bytes) override {
    return port_.Write(bytes) == platform::SerialPort::WriteResult::kSent;
  }
  [[nodiscard]] OpenFailure openFailure() const override { return port_.openFailure(); }
  [[nodiscard]] const std::string& openError() const override { return port_.openError(); }

  [[nodiscard]] platform::SerialPort& port() { return port_; }
  // The line went away (on a read, a write or a flush): the port is closed.
  [[nodiscard]] bool lost() const { return !port_.lossReason().empty(); }

 private:
  platform::SerialPort port_;
};

// The run's link as this loop made it; null for a link from elsewhere,
// whose run is then served by its deadline alone.
PosixDeviceLink* LinkOf(DeviceRun& run) { return dynamic_cast<PosixDeviceLink*>(&run.link()); }

// A line lost on a read, a write or a flush ends the run.
void TellLoss(DeviceRun& run, PosixDeviceLink& link, double now) {
  if (link.lost() && !run.finished()) run.OnLinkLost(link.port().lossReason(), now);
}

// Everything waiting, in order; the run answers as its frames complete.
void ServeReadable(DeviceRun& run, PosixDeviceLink& link, double now) {
  std::array<uint8_t, 4096> buf;
  while (!run.finished() && link.IsOpen()) {
    const std::ptrdiff_t n = link.port().Read(buf);
    if (n <= 0) return;  // none left, or the line went away
    run.OnBytes({buf.data(), static_cast<std::size_t>(n)}, now);
    if (static_cast<std::size_t>(n) < buf.size()) return;
  }
}

// One pass: waits until a run's port is readable, a run's deadline passes,
// one of `extra` is readable or `maxWaitMs` is over (-1: no bound), then
// serves the runs. Returns, for each of `extra`, whether it is readable.
// A descriptor of -1 in `extra` is never readable.
std::vector<bool> ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs,
                            const std::vector<int>& extra, int maxWaitMs) {
  std::vector<pollfd> fds;
  std::vector<std::pair<DeviceRun*, PosixDeviceLink*>> owners;
  double next = std::numeric_limits<double>::infinity();
  const double before = Now();
  for (auto& r : runs) {
    if (r->finished()) continue;
    PosixDeviceLink* link = LinkOf(*r);
    if (link != nullptr) TellLoss(*r, *link, before);
    if (r->finished()) {
      next = 0;  // no wait: the caller looks at once
      continue;
    }
    next = std::min(next, r->deadline());
    if (link != nullptr && link->IsOpen()) {
      const int fd = link->port().fd();
      fds.push_back({fd, static_cast<short>(POLLIN | (link->port().WantsWrite() ? POLLOUT : 0)), 0});
      owners.emplace_back(r.get(), link);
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
      auto [run, link] = owners[i];
      // The rest of a frame first: an answer the device waits for.
      if (fds[i].revents & POLLOUT) (void)link->port().Flush();
      if ((fds[i].revents & ~POLLOUT) && link->IsOpen()) ServeReadable(*run, *link, now);
      TellLoss(*run, *link, now);
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
      readable[i] = extra[i] >= 0 && fds[owners.size() + i].revents != 0;
    }
  }
  for (auto& r : runs) r->OnTime(now);
  return readable;
}

class PosixWaiter final : public DeviceWaiter {
 public:
  PosixWaiter(StopSignals& stop, bool watchPorts) : stop_(stop) {
    if (watchPorts) udev_ = std::make_unique<UdevEventSource>();
  }

  Wakeup ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs, double maxWaitSec) override {
    const int udevFd = udev_ && udev_->valid() ? udev_->fd() : -1;
    const int maxWaitMs = maxWaitSec < 0 ? -1 : static_cast<int>(std::ceil(maxWaitSec * 1000));
    const std::vector<bool> ready =
        cli::ServeOnce(runs, {static_cast<int>(stop_.waitable()), udevFd}, maxWaitMs);
    if (ready[1]) {
      while (udev_->ReadAction()) {
      }
    }
    return {ready[0], ready[1]};
  }

 private:
  StopSignals& stop_;
  std::unique_ptr<UdevEventSource> udev_;
};

}  // namespace

std::unique_ptr<DeviceLink> MakeDeviceLink() { return std::make_unique<PosixDeviceLink>(); }

std::unique_ptr<DeviceWaiter> MakeDeviceWaiter(StopSignals& stop, bool watchPorts) {
  return std::make_unique<PosixWaiter>(stop, watchPorts);
}

std::optional<PlugIn> PresentDevice(const std::string& port) {
  struct stat st {};
  if (::stat(port.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return PlugIn{static_cast<uint64_t>(st.st_rdev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace kyt::cli
