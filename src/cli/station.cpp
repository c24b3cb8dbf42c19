#include "cli/station.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "cli/cli_common.h"
#include "cli/device_loop.h"
#include "cli/stop_signals.h"

namespace kyt::cli {
namespace {

// How often the ports are looked at besides the system's news of ports
// coming and going: pseudo-terminals and systems without udev send none,
// and a Windows serial map may change twice between two looks.
constexpr double kScanInterval = 0.25;

class Station {
 public:
  Station(const StationSetup& setup, StopSignals& stop) : s_(setup), stop_(stop) {}

  int Run() {
    waiter_ = MakeDeviceWaiter(stop_, true);
    DeviceWaiter* const waiter = waiter_.get();
    const double started = Now();
    double nextScan = started;
    std::optional<double> stopBy;
    s_.console->SetManyDevices(true);
    for (;;) {
      if (!stopBy && Now() >= nextScan) {
        Scan();
        nextScan = Now() + kScanInterval;
      }
      if (stopBy && AllFinished(runs_)) break;
      const double wait = stopBy ? -1 : std::max(0.0, nextScan - Now()) + 0.001;
      const Wakeup woken = waiter->ServeOnce(runs_, wait);
      if (woken.portsChanged) nextScan = Now();  // a device came or went: look at once
      if (woken.signalled) {
        if (const int signal = stop_.Take(); signal != 0) OnSignal(signal, &stopBy);
      }
      if (stopBy && Now() >= *stopBy) {
        for (auto& r : runs_) r->Interrupt(lastSignal_, Now());
      }
      Sweep();
    }
    Sweep();
    return Totals(Now() - started);
  }

 private:
  struct Port {
    PlugIn identity;
    bool working = false;
    int lastStatus = 0;
  };

  std::vector<std::string> Candidates() {
    if (!s_.ports.empty()) return s_.ports;
    std::vector<std::string> ports;
    const PortNaming& naming = s_.source->naming();
    for (const PortPair& p : s_.source->ListPorts()) {
      const std::optional<std::string> name = naming.portNameOf(p.portName);
      if (name && DeviceNameOf(p.deviceName, naming.pathSeparator).find(naming.deviceMarker) !=
                      std::string::npos) {
        ports.push_back(*name);
      }
    }
    return ports;
  }

  // Starts a run on every device plugged in since the last look; forgets
  // the ports whose device is gone, so that its next plug-in counts.
  void Scan() {
    const std::vector<std::string> candidates = Candidates();
    for (auto it = ports_.begin(); it != ports_.end();) {
      const bool listed = std::find(candidates.begin(), candidates.end(), it->first) != candidates.end();
      const bool gone = !listed || !Present(it->first);
      // A run that saw its device unplugged ends that plug-in too.
      const bool unplugged = !it->second.working && it->second.lastStatus == kExitUnplugged;
      it = (gone || unplugged) && !it->second.working ? ports_.erase(it) : std::next(it);
    }
    for (const std::string& port : candidates) {
      const std::optional<PlugIn> id = Present(port);
      if (!id) continue;
      auto it = ports_.find(port);
      if (it != ports_.end() && (it->second.working || it->second.identity == *id)) continue;
      ports_[port] = Port{*id, true, 0};
      runs_.push_back(std::make_unique<DeviceRun>(Mode::kUpgrade, port, s_.timeoutSec, *s_.console,
                                                  *s_.clock, s_.image, MakeDeviceLink()));
      if (s_.prepare) s_.prepare(*runs_.back());
      runs_.back()->Start(Now());
    }
  }

  // The plug-in on `port` now, with the system's last event for its device.
  std::optional<PlugIn> Present(const std::string& port) const {
    std::optional<PlugIn> id = PresentDevice(port);
    if (id) id->lastEvent = waiter_->LastEventOf(id->device);
    return id;
  }

  void OnSignal(int signal, std::optional<double>* stopBy) {
    lastSignal_ = signal;
    if (*stopBy) {
      for (auto& r : runs_) r->Interrupt(signal, Now());
      return;
    }
    *stopBy = Now() + s_.timeoutSec;
    const auto working = std::count_if(runs_.begin(), runs_.end(), [](const auto& r) { return !r->finished(); });
    s_.console->Error("", "stopping (" + SignalName(signal) + "): " + std::to_string(working) +
                              " upgrades still running may finish; again to interrupt them");
  }

  // Keeps what finished runs came to and lets their ports go.
  void Sweep() {
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (!(*it)->finished()) {
        ++it;
        continue;
      }
      outcomes_.push_back((*it)->Outcome());
      if (auto p = ports_.find((*it)->port()); p != ports_.end()) {
        p->second.working = false;
        p->second.lastStatus = (*it)->status();
        // While the run had the node open, another device could not take
        // it without ending the run as unplugged: what changed on the node
        // meanwhile (udev setting the mode of a node just made, this
        // plug-in's own event coming late) belongs to this plug-in.
        const std::optional<PlugIn> now = Present(p->first);
        if (p->second.lastStatus != kExitUnplugged && now && now->device == p->second.identity.device &&
            now->node == p->second.identity.node) {
          p->second.identity = *now;
        }
      }
      s_.console->Forget((*it)->port());
      it = runs_.erase(it);
    }
    s_.console->SetLiveHead(Counts() + ", " + std::to_string(runs_.size()) + " working");
  }

  std::string Counts() const {
    int done = 0, failed = 0, skipped = 0;
    for (const DeviceOutcome& o : outcomes_) {
      if (o.status != kExitOk) {
        ++failed;
      } else if (o.result == "skipped") {
        ++skipped;
      } else {
        ++done;
      }
    }
    return std::to_string(done) + " upgraded, " + std::to_string(failed) + " failed, " +
           std::to_string(skipped) + " skipped";
  }

  int Totals(double seconds) {
    int done = 0;
    std::optional<int> failed;
    bool differ = false;
    for (const DeviceOutcome& o : outcomes_) {
      if (o.status == kExitOk) {
        done += o.result == "skipped" ? 0 : 1;
        continue;
      }
      differ = differ || (failed && *failed != o.status);
      failed = o.status;
    }
    const int missed = s_.missedRecords ? s_.missedRecords() : 0;
    const std::string counts =
        Counts() + (missed == 0 ? "" : ", " + std::to_string(missed) + " not recorded");
    char line[240];
    std::snprintf(line, sizeof line, "station: %s in %s (%.0f devices per hour)", counts.c_str(),
                  FormatDuration(seconds).c_str(), seconds > 0 ? done * 3600.0 / seconds : 0.0);
    int status = differ ? kExitSomeFailed : failed.value_or(kExitOk);
    if (missed > 0 && status == kExitOk) status = kExitFirmware;  // a record that misses devices
    s_.console->Final(line, status);
    return status;
  }

  const StationSetup& s_;
  StopSignals& stop_;
  std::unique_ptr<DeviceWaiter> waiter_;
  std::vector<std::unique_ptr<DeviceRun>> runs_;
  std::map<std::string, Port> ports_;
  std::vector<DeviceOutcome> outcomes_;
  int lastSignal_ = 0;
};

}  // namespace

int RunStation(const StationSetup& setup, StopSignals& stop) { return Station(setup, stop).Run(); }

}  // namespace kyt::cli
