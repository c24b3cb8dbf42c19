// The device loop on Windows: each run's COM port is read and written by
// threads of its own (ComLink), which set one event when there is news; the
// loop waits for that event, the stop signals' event and, for a station, a
// change of the registry's serial map, with the runs' deadlines as its
// timeout. Every run is served on this thread, in turn, as on Linux.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cli/com_link_win32.h"
#include "cli/device_loop.h"
#include "cli/stop_signals.h"
#include "platform/win32/serial_map.h"
#include "serial/port_discovery.h"

namespace kyt::cli {
namespace {

// Set by every run's link when bytes or a loss wait to be taken.
HANDLE LinkNews() {
  static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

bool IsSet(HANDLE h) { return h != nullptr && ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// The serial map's changes: the driver adds a port's value when a device
// arrives and removes it when the device is gone. The key under it is
// watched, as the map itself is missing while no port exists.
class SerialMapWatch {
 public:
  SerialMapWatch() {
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_NOTIFY, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    event_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event_ != nullptr) Arm();
  }
  ~SerialMapWatch() {
    if (key_ != nullptr) ::RegCloseKey(key_);
    if (event_ != nullptr) ::CloseHandle(event_);
  }
  SerialMapWatch(const SerialMapWatch&) = delete;
  SerialMapWatch& operator=(const SerialMapWatch&) = delete;

  [[nodiscard]] HANDLE event() const { return armed_ ? event_ : nullptr; }
  // A change was reported: watch for the next one.
  void Arm() {
    armed_ = ::RegNotifyChangeKeyValue(key_, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                       event_, TRUE) == ERROR_SUCCESS;
  }

 private:
  HKEY key_ = nullptr;
  HANDLE event_ = nullptr;
  bool armed_ = false;
};

class Win32Waiter final : public DeviceWaiter {
 public:
  Win32Waiter(StopSignals& stop, bool watchPorts)
      : stop_(reinterpret_cast<HANDLE>(stop.waitable())) {
    if (stop.waitable() == -1) stop_ = nullptr;
    if (watchPorts) map_ = std::make_unique<SerialMapWatch>();
  }

  Wakeup ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs, double maxWaitSec) override {
    double next = std::numeric_limits<double>::infinity();
    for (auto& r : runs) {
      if (!r->finished()) next = std::min(next, r->deadline());
    }
    const double now = Now();
    double wait = next - now;
    if (maxWaitSec >= 0) wait = std::min(wait, maxWaitSec);
    const DWORD waitMs = !std::isfinite(wait) ? INFINITE
                                                : static_cast<DWORD>(std::clamp(std::ceil(wait * 1000), 0.0, 60'000.0));
    HANDLE handles[3];
    DWORD count = 0;
    handles[count++] = LinkNews();
    if (stop_ != nullptr) handles[count++] = stop_;
    const HANDLE mapChanged = map_ ? map_->event() : nullptr;
    if (mapChanged != nullptr) handles[count++] = mapChanged;
    ::WaitForMultipleObjects(count, handles, FALSE, waitMs);

    const double served = Now();
    for (auto& r : runs) Serve(*r, served);
    for (auto& r : runs) r->OnTime(served);
    // Each looked at by itself: one that is always set (a busy line) must
    // not hide the others.
    Wakeup woken;
    woken.signalled = IsSet(stop_);
    if (mapChanged != nullptr && IsSet(mapChanged)) {
      woken.portsChanged = true;
      map_->Arm();
    }
    return woken;
  }

 private:
  // Everything the run's port received, in order, then the loss of its line.
  void Serve(DeviceRun& run, double now) {
    auto* link = dynamic_cast<ComLink*>(&run.link());
    if (run.finished() || link == nullptr || !link->IsOpen()) return;
    bytes_.clear();
    std::string reason;
    const bool lost = link->Take(&bytes_, &reason);
    if (!bytes_.empty()) run.OnBytes(bytes_, now);
    if (lost && !run.finished()) run.OnLinkLost(reason, now);
  }

  HANDLE stop_;
  std::unique_ptr<SerialMapWatch> map_;
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<DeviceLink> MakeDeviceLink() { return std::make_unique<ComLink>(LinkNews()); }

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
