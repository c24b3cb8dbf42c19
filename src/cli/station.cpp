#include "cli/station.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "cli/cli_common.h"
#include "cli/device_loop.h"
#include "cli/port_listing.h"
#include "cli/run_threads.h"
#include "platform/host_name.h"
#include "platform/port_naming.h"
#include "platform/stop_signals.h"

namespace kyt::cli {
namespace {

// How often the ports are looked at besides the system's news of ports
// coming and going: pseudo-terminals and systems without udev send none,
// and a Windows serial map may change twice between two looks.
constexpr Duration kScanInterval = std::chrono::milliseconds(250);

// The totals give a rate per hour only after this long and this many
// devices upgraded.
constexpr Duration kRateAfter = std::chrono::minutes(1);
constexpr int kRateAfterDevices = 3;

// How often the loop looks for runs that ended on their threads.
constexpr Duration kLookForEnds = std::chrono::milliseconds(20);

class Station {
 public:
  Station(const StationSetup& setup, platform::StopSignals& stop)
      : s_(setup), clock_(*setup.clock), stop_(stop), threads_(*setup.clock) {}

  int Run() {
    waiter_ = MakeDeviceWaiter(stop_, clock_, true);
    DeviceWaiter* const waiter = waiter_.get();
    const SteadyTime started = Now();
    SteadyTime nextScan = started;
    std::optional<SteadyTime> stopBy;
    s_.console->SetManyDevices(true);
    s_.console->Note("waiting for devices; Ctrl-C to stop");
    if (s_.ports.empty() && s_.match == nullptr) {
      s_.console->Note(std::string("--watch serves every port named ") + platform::kDevicePortPattern +
                       " that appears; --match KEY=VALUE (vid, pid, serial, ...) serves only the devices asked for");
    }
    station_ = platform::HostName();
    for (;;) {
      if (!stopBy && Now() >= nextScan) {
        Scan();
        nextScan = Now() + kScanInterval;
      }
      if (stopBy && runs_.empty()) break;
      // The runs are served on their own threads: this loop waits for
      // plug-ins and signals, and looks for runs that ended at each pass.
      Duration wait = kLookForEnds;
      if (!stopBy) wait = std::min(wait, std::max(Duration::zero(), nextScan - Now()) + std::chrono::milliseconds(1));
      const Wakeup woken = waiter->ServeOnce(none_, wait);
      if (woken.portsChanged) nextScan = Now();  // a device came or went: look at once
      if (woken.signalled) {
        if (const int signal = stop_.Take(); signal != 0) OnSignal(signal, &stopBy);
      }
      if (stopBy && Now() >= *stopBy) threads_.Interrupt(lastSignal_);
      Sweep();
    }
    Sweep();
    return Totals(Now() - started);
  }

 private:
  // The ports to serve, each with its USB identity when the list has one.
  std::vector<std::pair<std::string, std::optional<PortIdentity>>> Candidates() {
    std::vector<std::pair<std::string, std::optional<PortIdentity>>> ports;
    const PortNaming& naming = s_.source->naming();
    if (!s_.ports.empty()) {
      const auto identities = PortIdentities(*s_.source);
      for (const std::string& port : s_.ports) ports.emplace_back(port, IdentityOf(identities, port));
      return ports;
    }
    for (PortPair& p : s_.source->ListPorts()) {
      const std::optional<std::string> name = naming.portNameOf(p.portName);
      if (name && IsDevicePort(DeviceNameOf(p.deviceName, naming.pathSeparator), naming.deviceMarker, p.usb,
                               s_.match)) {
        ports.emplace_back(*name, std::move(p.usb));
      }
    }
    return ports;
  }

  // Starts a run on every device plugged in since the last look.
  void Scan() {
    std::vector<PlugInBook::Seen> seen;
    std::map<std::string, std::optional<PortIdentity>> identities;
    for (auto& [port, usb] : Candidates()) {
      std::optional<PlugIn> id = waiter_->PlugInAt(port);
      identities[port] = std::move(usb);
      seen.push_back({std::move(port), id});
    }
    for (const std::string& port : book_.Look(seen)) {
      runs_.push_back(MakeRun(port, 1, identities[port]));
      runs_.back()->Start(Now());
      threads_.Serve(*runs_.back());
    }
  }

  std::unique_ptr<DeviceRun> MakeRun(const std::string& port, int attempt, std::optional<PortIdentity> usb) {
    auto run = std::make_unique<DeviceRun>(Mode::kUpgrade, port, s_.timeout, *s_.console, *s_.clock, s_.image,
                                           MakeDeviceLink());
    run->SetIdentity(std::move(usb), station_);
    if (s_.prepare) s_.prepare(*run);
    run->SetAttempt(attempt);
    return run;
  }

  void OnSignal(int signal, std::optional<SteadyTime>* stopBy) {
    lastSignal_ = signal;
    if (*stopBy) {
      threads_.Interrupt(signal);
      return;
    }
    *stopBy = Now() + s_.timeout;
    const std::size_t working = threads_.working();
    std::string message = "stopping (" + platform::SignalName(signal) + ")";
    if (working == 1) message += ": 1 upgrade still running may finish; again to interrupt it";
    if (working > 1) {
      message += ": " + std::to_string(working) + " upgrades still running may finish; again to interrupt them";
    }
    s_.console->Error("", message);
  }

  // Keeps what finished runs came to and lets their ports go.
  void Sweep() {
    for (DeviceRun* done : threads_.TakeFinished()) {
      // Tried again on the same plug-in: it counts once, with its last try.
      if (lastSignal_ == 0 && TriesAgain(done->status(), done->attempt(), s_.retries)) {
        s_.console->Note(TryingAgainNote(done->port(), done->attempt(), s_.retries));
        const auto it = std::find_if(runs_.begin(), runs_.end(), [done](const auto& r) { return r.get() == done; });
        *it = MakeRun(done->port(), done->attempt() + 1, done->usb());
        (*it)->Start(Now());
        threads_.Serve(**it);
        continue;
      }
      outcomes_.push_back(done->Outcome());
      book_.Finished(done->port(), done->status(), waiter_->PlugInAt(done->port()));
      s_.console->Forget(done->port());
      std::erase_if(runs_, [done](const auto& r) { return r.get() == done; });
    }
    s_.console->SetLiveHead(Counts() + (runs_.empty() ? ", waiting for devices"
                                                       : ", " + std::to_string(runs_.size()) + " working"));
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

  int Totals(Duration took) {
    const double seconds = SecondsOf(took);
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
    std::string line = "station: " + counts + " in " + FormatDuration(seconds);
    // A rate only from enough of both: two devices in six seconds are not
    // twelve hundred an hour.
    if (took >= kRateAfter && done >= kRateAfterDevices) {
      char rate[64];
      std::snprintf(rate, sizeof rate, " (%.0f devices per hour)", done * 3600.0 / seconds);
      line += rate;
    }
    int status = differ ? kExitSomeFailed : failed.value_or(kExitOk);
    if (missed > 0 && status == kExitOk) status = kExitFirmware;  // a record that misses devices
    s_.console->Final(line, status);
    return status;
  }

  [[nodiscard]] SteadyTime Now() const { return clock_.SteadyNow(); }

  const StationSetup& s_;
  const Clock& clock_;
  platform::StopSignals& stop_;
  std::unique_ptr<DeviceWaiter> waiter_;
  std::vector<std::unique_ptr<DeviceRun>> runs_;
  RunThreads threads_;  // serves runs_ (before it goes: it waits for them)
  std::vector<std::unique_ptr<DeviceRun>> none_;  // what this loop's own wait serves
  PlugInBook book_;
  std::vector<DeviceOutcome> outcomes_;
  std::string station_;  // the host's name, for the record
  int lastSignal_ = 0;
};

}  // namespace

int RunStation(const StationSetup& setup, platform::StopSignals& stop) { return Station(setup, stop).Run(); }

}  // namespace kyt::cli
