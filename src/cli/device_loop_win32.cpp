// The device loop on Windows: each run's COM port is read and written by
// the threads of its own stream (platform::ComStream), which sets its news
// event when bytes or a loss wait; the loop waits for any run's news, the
// stop signals' event and, for a station, a change of the registry's serial
// map, with the runs' deadlines as its timeout. Every run is served on this
// thread, in turn, as on Linux.
#include <algorithm>
#include <cmath>
#include <limits>

#include "cli/device_loop.h"
#include "cli/stop_signals.h"
#include "platform/com_stream.h"
#include "platform/win32/serial_map.h"
#include "platform/win32/wait.h"
#include "serial/com_link.h"
#include "serial/port_discovery.h"

namespace kyt::cli {
namespace {

// A run's link: the COM stream, which the loop takes from.
class ComDeviceLink final : public DeviceLink {
 public:
  [[nodiscard]] bool Open(const std::string& portName, std::string* error) override {
    return link_.Open(portName, error);
  }
  void Close() override { link_.Close(); }
  [[nodiscard]] bool IsOpen() const override { return link_.IsOpen(); }
  bool Write(std::span<const uint8_t> bytes) override { return link_.Write(bytes); }
  [[nodiscard]] OpenFailure openFailure() const override { return link_.openFailure(); }
  [[nodiscard]] const std::string& openError() const override { return link_.openError(); }
  [[nodiscard]] platform::ComStream* stream() override { return &link_.stream(); }

 private:
  ComLink link_;
};

class Win32Waiter final : public DeviceWaiter {
 public:
  Win32Waiter(StopSignals& stop, bool watchPorts)
      : stop_(stop.waitable() == -1 ? nullptr : reinterpret_cast<void*>(stop.waitable())) {
    if (watchPorts) map_ = std::make_unique<platform::SerialMapWatch>();
  }

  Wakeup ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs, double maxWaitSec) override {
    double next = std::numeric_limits<double>::infinity();
    handles_.clear();
    for (auto& r : runs) {
      if (r->finished()) continue;
      next = std::min(next, r->deadline());
      platform::ComStream* stream = r->link().stream();
      if (stream != nullptr && stream->IsOpen()) handles_.push_back(stream->newsEvent());
    }
    const double now = Now();
    double wait = next - now;
    if (maxWaitSec >= 0) wait = std::min(wait, maxWaitSec);
    const int waitMs = !std::isfinite(wait) ? -1 : static_cast<int>(std::clamp(std::ceil(wait * 1000), 0.0, 60'000.0));
    handles_.push_back(stop_);
    void* const mapChanged = map_ ? map_->event() : nullptr;
    handles_.push_back(mapChanged);
    platform::WaitForAny(handles_, waitMs);

    const double served = Now();
    for (auto& r : runs) Serve(*r, served);
    for (auto& r : runs) r->OnTime(served);
    // Each looked at by itself: one that is always set (a busy line) must
    // not hide the others.
    Wakeup woken;
    woken.signalled = platform::IsSignalled(stop_);
    if (platform::IsSignalled(mapChanged)) {
      woken.portsChanged = true;
      map_->Arm();
    }
    return woken;
  }

 private:
  // Everything the run's port received, in order, then the loss of its line.
  void Serve(DeviceRun& run, double now) {
    platform::ComStream* stream = run.link().stream();
    if (run.finished() || stream == nullptr || !stream->IsOpen()) return;
    bytes_.clear();
    std::string reason;
    const bool lost = stream->Take(&bytes_, &reason);
    if (!bytes_.empty()) run.OnBytes(bytes_, now);
    if (lost && !run.finished()) run.OnLinkLost(reason, now);
  }

  void* stop_;
  std::unique_ptr<platform::SerialMapWatch> map_;
  std::vector<void*> handles_;
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<DeviceLink> MakeDeviceLink() { return std::make_unique<ComDeviceLink>(); }

std::unique_ptr<DeviceWaiter> MakeDeviceWaiter(StopSignals& stop, bool watchPorts) {
  return std::make_unique<Win32Waiter>(stop, watchPorts);
}

std::optional<PlugIn> PresentDevice(const std::string& port) {
  const std::string name = port.starts_with("\\\\.\\") ? port.substr(4) : port;
  for (const platform::SerialMapEntry& e : platform::ReadSerialMap()) {
    if (ComPortNameOf(e.portName) == name) return PlugIn{};
  }
  return std::nullopt;
}

}  // namespace kyt::cli
