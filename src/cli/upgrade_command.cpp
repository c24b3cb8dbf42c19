#include "cli/upgrade_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/console.h"
#include "cli/device_loop.h"
#include "cli/device_run.h"
#include "base/utf8_path.h"
#include "cli/port_commands.h"
#include "cli/port_listing.h"
#include "cli/run_threads.h"
#include "platform/port_naming.h"
#include "cli/station.h"
#include "platform/stop_signals.h"
#include "cli/upgrade_options.h"
#include "platform/host_name.h"
#include "platform/system_clock.h"
#include "protocol/upgrade_record.h"
#include "platform/append_file.h"
#include "firmware/image_loader.h"

namespace kyt::cli {
namespace {

// Loads the file as the window does. On failure reports why and returns null.
std::shared_ptr<const FirmwareImage> LoadImage(const UpgradeOptions& options, EventLog& log,
                                               Console& console) {
  const std::string& path = options.file;
  FirmwareLoader loader(log);
  loader.SetRequiredSha256(options.sha256);
  loader.SetFileDigestWanted(!options.record.empty());
  const FirmwareEntry entry{path, Utf8FromPath(PathFromUtf8(path).filename())};
  const LoadResult r = loader.LoadFirmware(entry);
  if (r == LoadResult::kOpenFailed) {
    console.Result("", kExitFirmware, "cannot open " + path + ": " + loader.openError());
    return nullptr;
  }
  if (r != LoadResult::kOk) {
    console.Result("", kExitFirmware, LoadFailure(path, loader.failureReason()));
    return nullptr;
  }
  if (loader.image()->length() == 0) {
    console.Result("", kExitFirmware, path + ": the image is empty");
    return nullptr;
  }
  return loader.image();
}

// How often the loop over several devices' threads looks for runs that
// ended, between signals.
constexpr Duration kLookForEnds = std::chrono::milliseconds(20);

// The --record file: opened before any device is touched, then a line
// appended as each run ends.
class Recorder {
 public:
  // The clock gives each line its time.
  Recorder(const UpgradeOptions& options, Console& console, const Clock& clock)
      : options_(options), console_(console), clock_(clock) {}

  // Opens the file when one was asked for; false after saying why not.
  // `firmware`: the file to be flashed (empty for none), which the record
  // must never be: its lines would spoil it for the next upgrade.
  bool Open(const std::string& firmware) {
    if (options_.record.empty()) return true;
    std::error_code ec;
    if (!firmware.empty() && std::filesystem::equivalent(PathFromUtf8(options_.record), PathFromUtf8(firmware), ec)) {
      console_.Result("", kExitFirmware,
                      "will not append the record to " + options_.record + ": it is the firmware file");
      return false;
    }
    std::string error;
    if (record_.Open(options_.record, &error)) return true;
    console_.Result("", kExitFirmware, "cannot open the record " + options_.record + ": " + error);
    return false;
  }
  // What the record's lines say of the image. Its SHA-256 and CRC-32 take
  // longer than an upgrade's answers at the larger request sizes: worked
  // out only for a record.
  void SetImage(const std::string& path, const FirmwareImage& image) {
    if (!options_.record.empty()) facts_ = FactsOf(path, image);
  }

  // Readies a run before it starts: --skip-same, --only-newer, --erase-timeout, and its
  // line in the record.
  void Prepare(DeviceRun& run) {
    run.SetSkipSame(options_.skipSame);
    run.SetOnlyNewer(options_.onlyNewer);
    run.SetEraseTimeout(options_.eraseTimeout);
    if (options_.record.empty()) return;
    // Called on the run's own thread: one line at a time, whole.
    run.SetOnFinish([this](const DeviceRun& done) {
      const std::lock_guard<std::mutex> lock(mutex_);
      std::string error;
      if (record_.Append(RecordLine(UtcText(clock_.WallNow()), done.Outcome(), facts_), &error)) return true;
      ++missed_;
      console_.Error(done.port(), "cannot append to the record " + options_.record + ": " + error);
      return false;
    });
  }

  // How many lines the record missed so far.
  [[nodiscard]] int missed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return missed_;
  }
  // The command's status once the devices were served: a record that misses
  // them is still a failure.
  [[nodiscard]] int Status(int served) const { return missed() > 0 && served == kExitOk ? kExitFirmware : served; }
  // For the summary's count: what the record missed, if anything.
  [[nodiscard]] std::string Note() const {
    const int missed = this->missed();
    if (missed == 0) return "";
    return "; " + std::to_string(missed) + (missed == 1 ? " record line" : " record lines") + " not written";
  }

 private:
  const UpgradeOptions& options_;
  Console& console_;
  const Clock& clock_;
  platform::AppendFile record_;
  ImageFacts facts_;
  mutable std::mutex mutex_;  // the runs' threads append under it
  int missed_ = 0;
};

// What a command serves its devices with.
struct Serving {
  Mode mode;
  const UpgradeOptions& options;
  Console& console;
  const Clock& clock;
  std::shared_ptr<const FirmwareImage> image;  // null for connect
  Recorder& recorder;
  platform::StopSignals& stop;
  PortSource& ports;  // where the device ports are looked for
};

// A run of the command on `port`, readied as the options ask: its
// `attempt`-th try there.
std::unique_ptr<DeviceRun> MakeRun(const Serving& s, const std::string& port, int attempt) {
  auto run = std::make_unique<DeviceRun>(s.mode, port, s.options.timeout, s.console, s.clock, s.image,
                                         MakeDeviceLink());
  s.recorder.Prepare(*run);
  run->SetAttempt(attempt);
  return run;
}

// The same port tried again: the same unit, the same station.
std::unique_ptr<DeviceRun> MakeRetry(const Serving& s, const DeviceRun& failed) {
  auto run = MakeRun(s, failed.port(), failed.attempt() + 1);
  run->SetIdentity(failed.usb(), failed.Outcome().station);
  return run;
}

// Every device at once, until each run has ended; a signal ends them all.
// A run that --retries lets try again is followed on its port by a fresh
// one (Connect, then Start), which takes its place.
void RunAll(const Serving& s, std::vector<std::unique_ptr<DeviceRun>>& runs) {
  const std::unique_ptr<DeviceWaiter> waiter = MakeDeviceWaiter(s.stop, s.clock, false);
  for (auto& r : runs) r->Start(s.clock.SteadyNow());
  bool stopped = false;
  if (runs.size() <= 1) {
    for (;;) {
      if (!stopped) {
        for (auto& r : runs) {
          if (!r->finished() || !TriesAgain(r->status(), r->attempt(), s.options.retries)) continue;
          s.console.Note(TryingAgainNote(r->port(), r->attempt(), s.options.retries));
          r = MakeRetry(s, *r);
          r->Start(s.clock.SteadyNow());
        }
      }
      if (AllFinished(runs)) break;
      if (waiter->ServeOnce(runs, std::nullopt).signalled) {
        if (const int signal = s.stop.Take(); signal != 0) {
          stopped = true;
          for (auto& r : runs) r->Interrupt(signal, s.clock.SteadyNow());
        }
      }
    }
    return;
  }
  // Several: each on a thread of its own; this loop waits for the signals
  // alone, and puts a fresh run on the thread of one that may try again.
  RunThreads threads(s.clock);
  for (auto& r : runs) threads.Serve(*r);
  std::vector<std::unique_ptr<DeviceRun>> none;
  while (threads.working() > 0) {
    if (waiter->ServeOnce(none, kLookForEnds).signalled) {
      if (const int signal = s.stop.Take(); signal != 0) {
        stopped = true;
        threads.Interrupt(signal);
      }
    }
    for (DeviceRun* done : threads.TakeFinished()) {
      if (stopped || !TriesAgain(done->status(), done->attempt(), s.options.retries)) continue;
      s.console.Note(TryingAgainNote(done->port(), done->attempt(), s.options.retries));
      const auto it = std::find_if(runs.begin(), runs.end(), [done](const auto& r) { return r.get() == done; });
      *it = MakeRetry(s, *done);
      (*it)->Start(s.clock.SteadyNow());
      threads.Serve(**it);
    }
  }
}

// Whether discovery would find a device port now, without its log lines.
// With --match, a port whose USB identity it holds.
bool DevicePortThere(PortSource& source, const PortMatch* match) {
  const PortNaming& naming = source.naming();
  for (const PortPair& p : source.ListPorts()) {
    if (naming.portNameOf(p.portName) &&
        IsDevicePort(DeviceNameOf(p.deviceName, naming.pathSeparator), naming.deviceMarker, p.usb, match)) {
      return true;
    }
  }
  return false;
}

// --wait: waits until the ports to serve are there (every --port, else a
// device port by discovery), at most the time given. -1 to go on, else the
// status after saying why not.
int WaitForPorts(const Serving& s) {
  constexpr Duration kLookEvery = std::chrono::milliseconds(100);
  const std::unique_ptr<DeviceWaiter> waiter = MakeDeviceWaiter(s.stop, s.clock, false);
  std::string missing;
  const auto there = [&] {
    if (s.options.ports.empty()) return DevicePortThere(s.ports, s.options.match.empty() ? nullptr : &s.options.match);
    for (const std::string& port : s.options.ports) {
      if (!waiter->PlugInAt(port)) {
        missing = port;
        return false;
      }
    }
    return true;
  };
  if (there()) return -1;
  const Duration wait = *s.options.wait;
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%g s", SecondsOf(wait));
  const std::string what = s.options.ports.empty() ? "a KYT device port" : missing;
  s.console.Note("waiting up to " + std::string(seconds) + " for " + what + " to appear");
  const SteadyTime until = s.clock.SteadyNow() + wait;
  std::vector<std::unique_ptr<DeviceRun>> none;
  while (!there()) {
    const SteadyTime now = s.clock.SteadyNow();
    if (now >= until) {
      if (s.options.ports.empty()) {
        s.console.Result("", kExitNoPort,
                         "no KYT device port appeared within " + std::string(seconds) + " (--wait; no port named " +
                             std::string(platform::kDevicePortPattern) +
                             "; is the device plugged in? `kytflash ports` lists the ports)");
      } else {
        s.console.Result("", kExitNoPort, "no device appeared at " + missing + " within " + std::string(seconds) + " (--wait)");
      }
      return kExitNoPort;
    }
    if (waiter->ServeOnce(none, std::min<Duration>(kLookEvery, until - now)).signalled) {
      if (const int signal = s.stop.Take(); signal != 0) {
        s.console.Result("", ExitStatusForSignal(signal),
                         "interrupted by " + platform::SignalName(signal) + " while waiting for " + what);
        return ExitStatusForSignal(signal);
      }
    }
  }
  return -1;
}

// --watch: a station until stopped.
int Watch(const Serving& s) {
  StationSetup setup;
  setup.ports = s.options.ports;
  setup.match = s.options.match.empty() ? nullptr : &s.options.match;
  setup.source = &s.ports;
  setup.timeout = s.options.timeout;
  setup.console = &s.console;
  setup.clock = &s.clock;
  setup.image = s.image;
  setup.prepare = [&s](DeviceRun& run) { s.recorder.Prepare(run); };
  setup.retries = s.options.retries;
  setup.missedRecords = [&s] { return s.recorder.missed(); };
  return RunStation(setup, s.stop);
}

// The ports to serve: --port's, every device port with --all, else the
// device's port found as the window finds it. Empty only when --all found
// none, which it has said.
std::vector<std::string> ChoosePorts(const UpgradeOptions& options, PortSource& source, EventLog& log,
                                     Console& console) {
  const PortMatch* match = options.match.empty() ? nullptr : &options.match;
  if (options.all) {
    if (!match) {
      console.Note(std::string("--all serves every port named ") + platform::kDevicePortPattern +
                   "; --match KEY=VALUE (vid, pid, serial, ...) serves only the devices asked for");
    }
    std::vector<std::string> ports = AllDevicePorts(source, log, match);
    if (ports.empty()) {
      console.Result("", kExitNoPort,
                     match ? "no port matches " + options.match.Describe() +
                                 " (`kytflash ports` lists the ports with their USB identity)"
                           : std::string("no KYT device port found (no port named ") + platform::kDevicePortPattern +
                                 "; are the devices plugged in? `kytflash ports` lists the ports)");
    }
    return ports;
  }
  if (!options.ports.empty()) return options.ports;
  if (match) {
    std::vector<std::string> ports = AllDevicePorts(source, log, match);
    if (ports.empty()) {
      console.Result("", kExitNoPort,
                     "no port matches " + options.match.Describe() +
                         " (`kytflash ports` lists the ports with their USB identity)");
      return {};
    }
    return {ports.front()};
  }
  // No port found: the run logs it as the window does, then says so.
  return {FindDevicePort(source, log).value_or("")};
}

// Every port at once, then the summary when there were several.
int ServePorts(const Serving& s, const std::vector<std::string>& ports) {
  s.console.SetManyDevices(ports.size() > 1);
  std::vector<std::unique_ptr<DeviceRun>> runs;
  const std::map<std::string, std::optional<PortIdentity>> identities = PortIdentities(s.ports);
  const std::string station = platform::HostName();
  for (const std::string& port : ports) {
    runs.push_back(MakeRun(s, port, 1));
    runs.back()->SetIdentity(IdentityOf(identities, port), station);
  }
  RunAll(s, runs);
  const int status = s.recorder.Status(OverallStatus(runs));
  if (s.console.manyDevices()) {
    std::vector<DeviceOutcome> outcomes;
    for (const auto& r : runs) outcomes.push_back(r->Outcome());
    s.console.Summary(outcomes, status, s.recorder.Note());
  }
  return status;
}

int Run(Mode mode, PortSource& devicePorts, int argc, char** argv, Language language) {
  UpgradeOptions options;
  if (const int status = ParseUpgradeArgs(mode, argc, argv, &options); status >= 0) return status;

  platform::StopSignals stop;
  platform::SystemClock clock;
  Console console(options.json, options.verbose, language);
  DeviceLogSink sink(console, "");
  EventLog log(clock, sink, language);
  // The record is opened first: a line that could not be written later
  // must not come as a surprise after the devices were flashed.
  Recorder recorder(options, console, clock);
  if (!recorder.Open(mode == Mode::kUpgrade ? options.file : "")) return kExitFirmware;
  std::shared_ptr<const FirmwareImage> image;
  if (mode == Mode::kUpgrade) {
    image = LoadImage(options, log, console);
    if (!image) return kExitFirmware;
    recorder.SetImage(options.file, *image);
  }

  const Serving serving{mode, options, console, clock, image, recorder, stop, devicePorts};
  if (options.watch) return Watch(serving);
  if (options.wait) {
    if (const int status = WaitForPorts(serving); status >= 0) return status;
  }
  const std::vector<std::string> ports = ChoosePorts(options, devicePorts, log, console);
  if (ports.empty()) return kExitNoPort;
  return ServePorts(serving, ports);
}

}  // namespace

int RunConnect(PortSource& ports, int argc, char** argv, Language language) {
  return Run(Mode::kConnect, ports, argc, argv, language);
}

int RunUpgrade(PortSource& ports, int argc, char** argv, Language language) {
  return Run(Mode::kUpgrade, ports, argc, argv, language);
}

}  // namespace kyt::cli
