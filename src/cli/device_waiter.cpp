// The device loop on Linux: one poll over every run's port, the stop
// signals' pipe and, for a station, the udev monitor; each run is served as
// its bytes come and when its time is up, and none waits for another.
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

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

class PosixWaiter final : public DeviceWaiter {
 public:
  PosixWaiter(StopSignals& stop, bool watchPorts) : stop_(stop) {
    if (watchPorts) udev_ = std::make_unique<UdevEventSource>();
  }

  // One pass: waits until a run's port is readable (or writable while part
  // of a frame waits), a run's deadline passes, a signal or a udev event
  // comes or `maxWaitSec` is over, then serves the runs.
  Wakeup ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs, double maxWaitSec) override {
    // Kept from pass to pass: a pass allocates nothing.
    fds_.clear();
    owners_.clear();
    const double next = Gather(runs);
    const int udevFd = udev_ && udev_->valid() ? udev_->fd() : -1;
    fds_.push_back({static_cast<int>(stop_.waitable()), POLLIN, 0});
    fds_.push_back({udevFd, static_cast<short>(udevFd >= 0 ? POLLIN : 0), 0});
    const double wait = std::ceil((next - Now()) * 1000);
    int waitMs = !std::isfinite(wait) ? -1 : static_cast<int>(std::clamp(wait, 0.0, 60'000.0));
    if (maxWaitSec >= 0) {
      const int bound = static_cast<int>(std::ceil(std::min(maxWaitSec, 60.0) * 1000));
      if (waitMs < 0 || bound < waitMs) waitMs = bound;
    }
    const int ready = ::poll(fds_.data(), fds_.size(), waitMs);
    const double now = Now();
    Wakeup wakeup;
    if (ready > 0) {
      for (std::size_t i = 0; i < owners_.size(); ++i) {
        auto [run, link] = owners_[i];
        // The rest of a frame first: an answer the device waits for.
        if (fds_[i].revents & POLLOUT) (void)link->port().Flush();
        if ((fds_[i].revents & ~POLLOUT) && link->IsOpen()) ServeReadable(*run, *link, now);
        TellLoss(*run, *link, now);
      }
      wakeup.signalled = fds_[owners_.size()].revents != 0;
      wakeup.portsChanged = udevFd >= 0 && fds_[owners_.size() + 1].revents != 0;
      if (wakeup.portsChanged) {
        while (const std::optional<UdevEventSource::Event> e = udev_->ReadEvent()) {
          if (e->device != 0 && IsPortListChange(e->action)) lastEvent_[e->device] = e->sequence;
        }
      }
    }
    for (auto& r : runs) r->OnTime(now);
    return wakeup;
  }

  [[nodiscard]] uint64_t LastEventOf(uint64_t device) const override {
    const auto it = lastEvent_.find(device);
    return it != lastEvent_.end() ? it->second : 0;
  }

 private:
  // The ports to wait on, into fds_ and owners_; returns the earliest
  // deadline (0 when a run ended here: the caller looks at once).
  double Gather(std::vector<std::unique_ptr<DeviceRun>>& runs) {
    double next = std::numeric_limits<double>::infinity();
    const double before = Now();
    for (auto& r : runs) {
      if (r->finished()) continue;
      PosixDeviceLink* link = LinkOf(*r);
      if (link != nullptr) TellLoss(*r, *link, before);
      if (r->finished()) {
        next = 0;
        continue;
      }
      next = std::min(next, r->deadline());
      if (link != nullptr && link->IsOpen()) {
        const short events = static_cast<short>(POLLIN | (link->port().WantsWrite() ? POLLOUT : 0));
        fds_.push_back({link->port().fd(), events, 0});
        owners_.emplace_back(r.get(), link);
      }
    }
    return next;
  }

  StopSignals& stop_;
  std::unique_ptr<UdevEventSource> udev_;
  std::unordered_map<uint64_t, uint64_t> lastEvent_;  // device number -> sequence number
  std::vector<pollfd> fds_;
  std::vector<std::pair<DeviceRun*, PosixDeviceLink*>> owners_;
};

}  // namespace

std::unique_ptr<DeviceLink> MakeDeviceLink() { return std::make_unique<PosixDeviceLink>(); }

std::unique_ptr<DeviceWaiter> MakeDeviceWaiter(StopSignals& stop, bool watchPorts) {
  return std::make_unique<PosixWaiter>(stop, watchPorts);
}

std::optional<PlugIn> PresentDevice(const std::string& port) {
  struct stat st {};
  if (::stat(port.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return PlugIn{static_cast<uint64_t>(st.st_rdev), static_cast<uint64_t>(st.st_ino),
                static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec, 0};
}

}  // namespace kyt::cli
