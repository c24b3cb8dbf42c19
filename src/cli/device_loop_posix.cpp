#include "cli/device_loop_posix.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "serial/qt/qt_serial_link.h"

namespace kyt::cli {
namespace {

// The link of a run: the platform link, read and written directly (no
// event loop) from the moment it opens. Writing never waits: what the
// driver has no room for is kept and sent by Flush when the line drains. A
// frame is taken whole or not at all: one that comes while an earlier one
// is still going out is refused (reported unsent), so nothing piles up
// behind a device that takes nothing.
class PosixDeviceLink final : public DeviceLink {
 public:
  [[nodiscard]] bool Open(const std::string& portName, std::string* error) override {
    if (!link_.Open(portName, error)) return false;
    std::string buffered;  // nothing yet: no event loop has run since the open
    // Nothing is queued yet either, so the wait to drain it is never used.
    if (!link_.BeginDirect(0, &buffered)) {
      link_.Close();
      if (error) *error = "the port refuses the line settings";
      return false;
    }
    return true;
  }
  void Close() override {
    unsent_.clear();
    link_.Close();
  }
  [[nodiscard]] bool IsOpen() const override { return link_.IsOpen(); }
  bool Write(std::span<const uint8_t> bytes) override {
    if (!link_.IsOpen() || !unsent_.empty()) return false;
    const ptrdiff_t n = link_.WriteDirectSome(bytes);
    if (n < 0) return false;
    unsent_.assign(bytes.begin() + n, bytes.end());
    return true;
  }
  [[nodiscard]] OpenFailure openFailure() const override { return link_.lastOpenFailure(); }
  [[nodiscard]] const std::string& openError() const override { return link_.lastOpenError(); }

  // The descriptor to wait on; -1 while closed.
  [[nodiscard]] int fd() const { return link_.IsOpen() ? link_.directFd() : -1; }
  // Part of a frame waits for room: wait for the descriptor to be writable.
  [[nodiscard]] bool WantsWrite() const { return !unsent_.empty(); }
  // Sends what the line has room for of the waiting rest; false when the
  // line went away (lossReason() says why).
  bool Flush() {
    if (unsent_.empty()) return true;
    const ptrdiff_t n = link_.WriteDirectSome(unsent_);
    if (n < 0) return false;
    unsent_.erase(unsent_.begin(), unsent_.begin() + n);
    return true;
  }
  // What is waiting (never blocks once poll said so): bytes read, 0 for
  // none, -1 when the line went away (lossReason() says why).
  ptrdiff_t Read(std::span<uint8_t> buffer) { return link_.ReadDirect(buffer); }
  [[nodiscard]] const std::string& lossReason() const { return link_.directLoss(); }

 private:
  QtSerialLink link_;
  std::vector<uint8_t> unsent_;  // the rest of the frame going out
};

// The run's link as this loop made it; null for a link from elsewhere,
// whose run is then served by its deadline alone.
PosixDeviceLink* LinkOf(DeviceRun& run) { return dynamic_cast<PosixDeviceLink*>(&run.link()); }

void ServeWritable(DeviceRun& run, PosixDeviceLink& link, double now) {
  if (!link.Flush()) run.OnLinkLost(link.lossReason(), now);
}

void ServeReadable(DeviceRun& run, PosixDeviceLink& link, double now) {
  if (run.finished()) return;
  std::array<uint8_t, 4096> buf;
  const ptrdiff_t n = link.Read(buf);
  if (n < 0) {
    run.OnLinkLost(link.lossReason(), now);
    return;
  }
  run.OnBytes({buf.data(), static_cast<std::size_t>(n)}, now);
}

}  // namespace

std::unique_ptr<DeviceLink> MakeDeviceLink() { return std::make_unique<PosixDeviceLink>(); }

std::vector<bool> ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs,
                            const std::vector<int>& extra, int maxWaitMs) {
  std::vector<pollfd> fds;
  std::vector<std::pair<DeviceRun*, PosixDeviceLink*>> owners;
  double next = std::numeric_limits<double>::infinity();
  for (auto& r : runs) {
    if (r->finished()) continue;
    next = std::min(next, r->deadline());
    PosixDeviceLink* link = LinkOf(*r);
    if (link != nullptr && link->fd() >= 0) {
      fds.push_back({link->fd(), static_cast<short>(POLLIN | (link->WantsWrite() ? POLLOUT : 0)), 0});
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
      if (fds[i].revents & POLLOUT) ServeWritable(*run, *link, now);
      if (fds[i].revents & ~POLLOUT) ServeReadable(*run, *link, now);
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
      readable[i] = extra[i] >= 0 && fds[owners.size() + i].revents != 0;
    }
  }
  for (auto& r : runs) r->OnTime(now);
  return readable;
}

}  // namespace kyt::cli
