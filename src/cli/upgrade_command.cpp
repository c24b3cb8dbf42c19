#include "cli/upgrade_command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_common.h"
#include "cli/cli_system.h"
#include "cli/console.h"
#include "cli/device_loop.h"
#include "cli/device_run.h"
#include "common/json_text.h"
#include "common/utf8_path.h"
#include "cli/port_commands.h"
#include "cli/station.h"
#include "cli/stop_signals.h"
#include "cli/upgrade_record.h"
#include "firmware/image_loader.h"

namespace kyt::cli {
namespace {

constexpr double kDefaultTimeoutSec = 10;
constexpr double kMaxTimeoutSec = 24 * 3600;

struct Options {
  std::string file;
  std::vector<std::string> ports;  // as opened: bare names already under /dev
  bool all = false;
  bool watch = false;
  double timeoutSec = kDefaultTimeoutSec;
  std::string record;  // --record FILE; empty: none
  bool skipSame = false;
  bool json = false;
  bool verbose = false;
};

const char* Synopsis(Mode mode) {
  return mode == Mode::kConnect
             ? "usage: kytflash connect [--port DEV]... [--all] [--timeout SEC] [--json]\n"
             : "usage: kytflash upgrade FILE.hex [--port DEV]... [--all | --watch] [--record FILE] [--skip-same]\n"
               "                        [--timeout SEC] [--json] [--verbose]\n";
}

void PrintHelp(Mode mode) {
  std::fputs(Synopsis(mode), stdout);
  if (mode == Mode::kConnect) {
    std::fputs("Opens the device's port, sends the connect command and prints the device's\n"
               "boot loader and application versions.\n",
               stdout);
  } else {
    std::fputs("Loads FILE.hex, connects to the device, starts the upgrade and answers the\n"
               "device's requests until it reports success.\n",
               stdout);
  }
  std::printf("\n"
              "  --port DEV     the device's serial port, e.g. %s (default:\n"
              "                 the first port named %s, found as the window finds it);\n"
              "                 give it again for more devices, all served at once\n"
              "  --all          every port named %s, all served at once\n",
              kPortExample, kDevicePortPattern, kDevicePortPattern);
  std::fputs("  --timeout SEC  give up when no valid frame comes from the device, or the\n"
             "                 transfer stalls, this long (default 10)\n"
             "  --json         print one JSON object per event on standard output\n",
             stdout);
  if (mode == Mode::kUpgrade) {
    std::fputs("  --watch        a station: upgrade every device port there and every one that\n"
               "                 appears (or the --port ones as they appear), once per plug-in,\n"
               "                 until Ctrl-C (once: let running upgrades finish; twice: stop)\n"
               "  --record FILE  append one JSON line per device and upgrade to FILE: time, port,\n"
               "                 result, figures, the image's name, SHA-256, CRC-32 and versions,\n"
               "                 and the versions the device reported\n"
               "  --skip-same    leave alone a device that already runs the image's application\n"
               "                 version (result \"skipped\", status 0)\n"
               "  --verbose      also print a log line for every data request\n",
               stdout);
  }
  std::fputs("  --             end of options: what follows is the file even if it starts with '-'\n"
             "\nexit status: 0 success; 1 usage; 2 firmware file; 3 no device port or it\n"
             "cannot be opened; 4 the device went silent or gave no valid answer; 5 the device\n"
             "was unplugged; 6 some devices failed, not all alike; 128+N ended by signal N\n",
             stdout);
}

int UsageError(Mode mode, const std::string& message) {
  std::fprintf(stderr, "kytflash: %s\n%s", PlainText(message).c_str(), Synopsis(mode));
  return kExitUsage;
}

bool ParseSeconds(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0 || v > kMaxTimeoutSec) return false;
  *out = v;
  return true;
}

bool IsOption(std::string_view arg, std::string_view name) {
  return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// Returns -1 to go on, else the exit status (0 after --help).
int ParseArgs(Mode mode, int argc, char** argv, Options* o) {
  bool haveFile = false;
  ArgList args(argc, argv);
  while (args.More()) {
    bool option = false;
    const std::string_view arg = args.Next(&option);
    std::string v;
    if (!option) {
      if (mode == Mode::kUpgrade && !haveFile) {
        o->file = std::string(arg);
        haveFile = true;
        continue;
      }
      return UsageError(mode, "unexpected argument '" + std::string(arg) + "'");
    }
    if (arg == "--help" || arg == "-h") {
      PrintHelp(mode);
      return kExitOk;
    } else if (arg == "--json") {
      o->json = true;
    } else if (mode == Mode::kUpgrade && arg == "--verbose") {
      o->verbose = true;
    } else if (mode == Mode::kUpgrade && arg == "--skip-same") {
      o->skipSame = true;
    } else if (mode == Mode::kUpgrade && IsOption(arg, "--record")) {
      if (!args.Value("--record", &v) || v.empty()) return UsageError(mode, "--record needs a file");
      o->record = v;
    } else if (mode == Mode::kUpgrade && arg == "--watch") {
      o->watch = true;
    } else if (arg == "--all") {
      o->all = true;
    } else if (IsOption(arg, "--port")) {
      if (!args.Value("--port", &v) || v.empty()) return UsageError(mode, "--port needs a device");
      const std::string path = PortPath(v);
      if (std::find(o->ports.begin(), o->ports.end(), path) != o->ports.end()) {
        return UsageError(mode, "--port " + path + " is given twice");
      }
      o->ports.push_back(path);
    } else if (IsOption(arg, "--timeout")) {
      if (!args.Value("--timeout", &v) || !ParseSeconds(v, &o->timeoutSec)) {
        return UsageError(mode, "--timeout needs a number of seconds above 0, at most 86400");
      }
    } else {
      return UsageError(mode, "unknown option '" + std::string(arg) + "'");
    }
  }
  if (mode == Mode::kUpgrade && !haveFile) return UsageError(mode, "no firmware file given");
  if (o->all && !o->ports.empty()) return UsageError(mode, "--all and --port exclude each other");
  if (o->watch && o->all) return UsageError(mode, "--watch takes every device port already; no --all");
  return -1;
}

// Loads the file as the window does. On failure reports why and returns null.
std::shared_ptr<const FirmwareImage> LoadImage(const std::string& path, EventLog& log,
                                               Console& console) {
  FirmwareLoader loader(log);
  const FirmwareEntry entry{path, Utf8FromPath(PathFromUtf8(path).filename())};
  const LoadResult r = loader.LoadFirmware(entry);
  if (r == LoadResult::kOpenFailed) {
    console.Result("", kExitFirmware, "cannot open " + path + ": " + loader.openError());
    return nullptr;
  }
  if (r != LoadResult::kOk) {
    console.Result("", kExitFirmware, path + ": " + LoadResultName(r));
    return nullptr;
  }
  if (loader.image()->length() == 0) {
    console.Result("", kExitFirmware, path + ": the image is empty");
    return nullptr;
  }
  return loader.image();
}

// Every device at once, until each run has ended; a signal ends them all.
void RunAll(std::vector<std::unique_ptr<DeviceRun>>& runs, StopSignals& stop) {
  const std::unique_ptr<DeviceWaiter> waiter = MakeDeviceWaiter(stop, false);
  for (auto& r : runs) r->Start(Now());
  while (!AllFinished(runs)) {
    if (waiter->ServeOnce(runs, -1).signalled) {
      if (const int signal = stop.Take(); signal != 0) {
        for (auto& r : runs) r->Interrupt(signal, Now());
      }
    }
  }
}

int Run(Mode mode, int argc, char** argv) {
  Options options;
  if (const int status = ParseArgs(mode, argc, argv, &options); status >= 0) return status;

  StopSignals stop;
  SystemClock clock;
  Console console(options.json, options.verbose);
  DeviceLogSink sink(console, "");
  EventLog log(clock, sink);
  // The record is opened first: a line that could not be written later
  // must not come as a surprise after the devices were flashed.
  RecordFile record;
  if (!options.record.empty()) {
    std::string error;
    if (!record.Open(options.record, &error)) {
      console.Result("", kExitFirmware, "cannot open the record " + options.record + ": " + error);
      return kExitFirmware;
    }
  }
  std::shared_ptr<const FirmwareImage> image;
  ImageFacts facts;
  if (mode == Mode::kUpgrade) {
    image = LoadImage(options.file, log, console);
    if (!image) return kExitFirmware;
    facts = FactsOf(options.file, *image);
  }

  bool recordFailed = false;
  auto prepare = [&](DeviceRun& run) {
    run.SetSkipSame(options.skipSame);
    if (options.record.empty()) return;
    run.SetOnFinish([&](const DeviceRun& done) {
      std::string error;
      if (!record.Append(RecordLine(UtcNow(), done.Outcome(), facts), &error)) {
        recordFailed = true;
        console.Error(done.port(), "cannot append to the record " + options.record + ": " + error);
      }
    });
  };
  if (options.watch) {
    StationSetup setup;
    setup.ports = options.ports;
    setup.source = &DevicePorts();
    setup.timeoutSec = options.timeoutSec;
    setup.console = &console;
    setup.clock = &clock;
    setup.image = image;
    setup.prepare = prepare;
    const int status = RunStation(setup, stop);
    return recordFailed && status == kExitOk ? kExitFirmware : status;
  }
  // Without --port, the device's port is found as the window finds it.
  if (options.all) {
    options.ports = FindAllDevicePorts(log);
    if (options.ports.empty()) {
      console.Result("", kExitNoPort,
                     std::string("no KYT device port found (no port named ") + kDevicePortPattern +
                         "; are the devices plugged in? `kytflash ports` lists the ports)");
      return kExitNoPort;
    }
  } else if (options.ports.empty()) {
    // No port found: the run logs it as the window does, then says so.
    options.ports.push_back(FindDevicePort(log).value_or(""));
  }

  console.SetManyDevices(options.ports.size() > 1);
  std::vector<std::unique_ptr<DeviceRun>> runs;
  for (const std::string& port : options.ports) {
    runs.push_back(std::make_unique<DeviceRun>(mode, port, options.timeoutSec, console, clock, image,
                                               MakeDeviceLink()));
    prepare(*runs.back());
  }
  RunAll(runs, stop);
  int status = OverallStatus(runs);
  // The devices were served; the record that misses them is still a failure.
  if (recordFailed && status == kExitOk) status = kExitFirmware;
  if (console.manyDevices()) {
    std::vector<DeviceOutcome> outcomes;
    for (const auto& r : runs) outcomes.push_back(r->Outcome());
    console.Summary(outcomes, status);
  }
  return status;
}

}  // namespace

int RunConnect(int argc, char** argv) { return Run(Mode::kConnect, argc, argv); }

int RunUpgrade(int argc, char** argv) { return Run(Mode::kUpgrade, argc, argv); }

}  // namespace kyt::cli
