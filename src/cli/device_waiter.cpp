// The device loop over the platform's serial ports: one wait over every
// run's port, the stop signals and, for a station, the system's port
// events; each run is served as its bytes come and when its time is up, and
// none waits for another. The same on every system: what is the system's
// own (a descriptor and poll, an event and its wait) is the platform's.
//
// While one run alone is served and nothing but its bytes can be due, the
// loop waits in the port's own bounded read instead (two system calls per
// answer, a read and a write, where the full wait makes three): a stop
// signal interrupts that read, and whatever else could need looking at
// (the run's deadline, bytes kept for Flush, a signal caught just before
// the read) falls to the full wait.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <unordered_map>

#include "cli/device_loop.h"
#include "platform/stop_signals.h"
#include "platform/device_node.h"
#include "platform/port_events.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"
#include "platform/waiter.h"
#include "serial/hotplug.h"
#include "serial/port_discovery.h"

namespace kyt::cli {
namespace {

// The link of a run: the platform's serial port, waited on by this loop.
// Writing never waits: what the driver has no room for goes out when the
// line drains (the loop waits for room while some is kept).
class PortLink final : public DeviceLink {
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

  [[nodiscard]] platform::SerialPort* serialPort() override { return &port_; }

 private:
  platform::SerialPort port_;
};

// A line lost on a read, a write or a flush (the port is then closed) ends
// the run.
void TellLoss(DeviceRun& run, platform::SerialPort& port, SteadyTime now) {
  if (!port.lossReason().empty() && !run.finished()) run.OnLinkLost(port.lossReason(), now);
}

// Everything waiting, in order; the run answers as its frames complete.
void ServeReadable(DeviceRun& run, platform::SerialPort& port, SteadyTime now) {
  std::array<uint8_t, 4096> buf;
  while (!run.finished() && port.IsOpen()) {
    const std::ptrdiff_t n = port.Read(buf);
    if (n <= 0) return;  // none left, or the line went away
    run.OnBytes({buf.data(), static_cast<std::size_t>(n)}, now);
    if (static_cast<std::size_t>(n) < buf.size()) return;
  }
}

class PortWaiter final : public DeviceWaiter {
 public:
  // `stop` null: a run's own waiter, which leaves the signals to the loop
  // that owns them.
  PortWaiter(platform::StopSignals* stop, const Clock& clock, bool watchPorts) : stop_(stop), clock_(clock) {
    if (watchPorts) {
      events_ = std::make_unique<platform::PortEvents>();
      nodes_ = std::make_unique<platform::NodeWatch>();
    }
  }

  // One pass: waits until a run's port is readable (or writable while part
  // of a frame waits), a run's deadline passes, a signal or a port event
  // comes or `maxWait` is over, then serves the runs.
  Wakeup ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs, std::optional<Duration> maxWait) override {
    if (DeviceRun* only = OnlyRun(runs); only != nullptr && ServeByReading(*only, maxWait)) return {};
    // Kept from pass to pass: a pass allocates nothing.
    waiter_.Clear();
    owners_.clear();
    const SteadyTime next = Gather(runs);
    const bool watching = events_ && events_->valid();
    const std::size_t signals = waiter_.Add(stop_ != nullptr ? stop_->waitable() : platform::kNoWaitable, true);
    const std::size_t portEvents = waiter_.Add(watching ? events_->waitable() : platform::kNoWaitable, true);
    // In whole milliseconds, never waking before the deadline; a minute at
    // most, then the runs are looked at again.
    constexpr std::chrono::milliseconds kLongest = std::chrono::minutes(1);
    int waitMs = -1;
    if (next != SteadyTime::max()) {
      waitMs = static_cast<int>(std::clamp(std::chrono::ceil<std::chrono::milliseconds>(next - clock_.SteadyNow()),
                                           std::chrono::milliseconds(0), kLongest)
                                    .count());
    }
    if (maxWait) {
      const auto bound =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(std::min<Duration>(*maxWait, kLongest)).count());
      if (waitMs < 0 || bound < waitMs) waitMs = bound;
    }
    const int ready = waiter_.Wait(waitMs);
    const SteadyTime now = clock_.SteadyNow();
    Wakeup wakeup;
    if (ready > 0) {
      for (std::size_t i = 0; i < owners_.size(); ++i) {
        auto [run, port] = owners_[i];
        // The rest of a frame first: an answer the device waits for.
        if (waiter_.Writable(i)) (void)port->Flush();
        if (waiter_.ReadableOrGone(i) && port->IsOpen()) ServeReadable(*run, *port, now);
        TellLoss(*run, *port, now);
      }
      wakeup.signalled = stop_ != nullptr && waiter_.Woke(signals);
      wakeup.portsChanged = watching && waiter_.Woke(portEvents);
      if (wakeup.portsChanged) {
        while (const std::optional<platform::PortEvent> e = events_->Read()) {
          if (e->device != 0 && IsPortListChange(e->action)) lastEvent_[e->device] = e->sequence;
        }
      }
    }
    for (auto& r : runs) r->OnTime(now);
    return wakeup;
  }

  [[nodiscard]] std::optional<PlugIn> PlugInAt(const std::string& port) override {
    if (platform::SystemPortNaming() == platform::PortNaming::kComNames) {
      // A COM port has no device node: it is there while the system lists it.
      const std::string name = port.starts_with("\\\\.\\") ? port.substr(4) : port;
      for (const platform::PortName& p : platform::ListSerialPorts()) {
        if (ComPortNameOf(p.portName) == name) return PlugIn{};
      }
      return std::nullopt;
    }
    const std::optional<platform::DeviceNode> node =
        nodes_ ? nodes_->Look(port) : platform::CharacterDeviceAt(port);
    if (!node) return std::nullopt;
    const auto event = lastEvent_.find(node->device);
    return PlugIn{node->device, node->node, nodes_ ? nodes_->Made(node->path) : 0,
                  event != lastEvent_.end() ? event->second : 0};
  }

 private:
  // The one run not finished yet, or null when there are several or none.
  static DeviceRun* OnlyRun(std::vector<std::unique_ptr<DeviceRun>>& runs) {
    DeviceRun* only = nullptr;
    for (auto& r : runs) {
      if (r->finished()) continue;
      if (only != nullptr) return nullptr;
      only = r.get();
    }
    return only;
  }

  // Serves `run` from its port's bounded read when nothing else can be due
  // meanwhile: no port events, no signal waiting, no bytes kept for Flush,
  // its deadline and the caller's bound both further off than the read
  // waits (twice: the system's timer may fire late). True when it served
  // the run (bytes, or the line lost); false when the full wait is to look:
  // it was not the time for it, none came within the bound, or a signal
  // did.
  bool ServeByReading(DeviceRun& run, std::optional<Duration> maxWait) {
    platform::SerialPort* port = run.link().serialPort();
    if (port == nullptr) return false;
    LoneRead lone;
    lone.portEvents = events_ != nullptr;
    lone.canWaitToRead = port->CanWaitToRead();
    lone.wantsWrite = port->WantsWrite();
    lone.maxWait = maxWait;
    const SteadyTime deadline = run.deadline();
    const SteadyTime before = clock_.SteadyNow();
    lone.untilDeadline = deadline == SteadyTime::max() ? Duration::max() : deadline - before;
    lone.signalPending = stop_ != nullptr && stop_->Pending();
    if (!MayReadAlone(lone)) return false;
    const platform::SerialPort::WaitedRead got = port->ReadWithin(buf_);
    const SteadyTime now = clock_.SteadyNow();
    if (got.count > 0) {
      run.OnBytes({buf_.data(), static_cast<std::size_t>(got.count)}, now);
    } else if (got.count == 0) {
      return false;
    }
    TellLoss(run, *port, now);
    run.OnTime(now);
    return true;
  }

  // The ports to wait on, into waiter_ and owners_ (the waiter's entry i is
  // owners_[i]'s port); returns the earliest deadline (now when a run ended
  // here: the caller looks at once; SteadyTime::max() for none).
  SteadyTime Gather(std::vector<std::unique_ptr<DeviceRun>>& runs) {
    SteadyTime next = SteadyTime::max();
    const SteadyTime before = clock_.SteadyNow();
    for (auto& r : runs) {
      if (r->finished()) continue;
      platform::SerialPort* port = r->link().serialPort();
      if (port != nullptr) TellLoss(*r, *port, before);
      if (r->finished()) {
        next = std::min(next, before);
        continue;
      }
      next = std::min(next, r->deadline());
      if (port != nullptr && port->IsOpen()) {
        waiter_.Add(port->waitable(), true, port->WantsWrite());
        owners_.emplace_back(r.get(), port);
      }
    }
    return next;
  }

  platform::StopSignals* stop_;
  const Clock& clock_;
  std::unique_ptr<platform::PortEvents> events_;
  std::unordered_map<uint64_t, uint64_t> lastEvent_;  // device number -> sequence number
  std::unique_ptr<platform::NodeWatch> nodes_;  // while ports are watched
  platform::Waiter waiter_;
  std::vector<std::pair<DeviceRun*, platform::SerialPort*>> owners_;
  std::array<uint8_t, 4096> buf_;  // ServeByReading's
};

}  // namespace

std::unique_ptr<DeviceLink> MakeDeviceLink() { return std::make_unique<PortLink>(); }

std::unique_ptr<DeviceWaiter> MakeDeviceWaiter(platform::StopSignals& stop, const Clock& clock, bool watchPorts) {
  return std::make_unique<PortWaiter>(&stop, clock, watchPorts);
}

std::unique_ptr<DeviceWaiter> MakeRunWaiter(const Clock& clock) {
  return std::make_unique<PortWaiter>(nullptr, clock, false);
}

}  // namespace kyt::cli
