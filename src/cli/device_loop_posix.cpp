#include "cli/device_loop_posix.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/posix/serial_port.h"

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

}  // namespace

std::unique_ptr<DeviceLink> MakeDeviceLink() { return std::make_unique<PosixDeviceLink>(); }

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

}  // namespace kyt::cli
