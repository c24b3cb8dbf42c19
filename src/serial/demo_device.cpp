/*
 * Runs kyt-devsim as a child process and offers its terminal as a serial port. Start finds the
 * program, launches it and takes the first line it prints as the port name. DemoPortSource reads
 * that name on each listing, so a device shows up only once its name is known.
 */
#include "serial/demo_device.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kyt {

std::string DemoDevice::FindDevsim() {
  // The variable wins without a check that the file exists; a wrong path shows up later, when
  // Start cannot launch it. An empty value counts as unset.
  if (const char* env = std::getenv("KYT_DEVSIM"); env != nullptr && *env != '\0') return env;
  const std::string dir = platform::ProgramFolder();
  if (!dir.empty()) {
    for (const std::string& candidate : {dir + "/kyt-devsim", dir + "/../devsim/kyt-devsim"}) {
      std::error_code ec;
      if (platform::IsExecutableFile(candidate)) return std::filesystem::canonical(candidate, ec).string();
    }
  }
  return platform::FindOnPath("kyt-devsim");
}

std::vector<std::string> DemoDevice::ShowingArgs() {
  if (const char* fast = std::getenv("KYT_DEMO_FAST"); fast != nullptr && *fast != '\0' && std::string(fast) != "0") {
    return {};
  }
  // 256 KiB in 64 requests, 40 ms apart, after a one-second erase: about
  // four seconds.
  return {"--app", "V1.1.0", "--chunk", "4096", "--pace-ms", "40", "--erase-ms", "1000", "--erasing-reports", "4"};
}

int DemoDevice::WaitForExit(int ms) { return process_.WaitForExit(ms); }

// `error` must not be null, since each failure writes to it. It is left alone on success.
bool DemoDevice::Start(std::string* error, const std::vector<std::string>& extraArgs) {
  const std::string program = FindDevsim();
  if (program.empty()) {
    *error = "kyt-devsim not found (set KYT_DEVSIM to its path)";
    return false;
  }
  // The emulated device ends with this program, however this one ends (a
  // kill, a crash): kyt-devsim watches for it (--parent).
  std::vector<std::string> args = {program,  "--count",  "0", "--idle-timeout", "0", "--quiet",
                                   "--parent", std::to_string(platform::CurrentProcessId())};
  // The extra arguments come last, after the fixed ones they may have to overrule.
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::string reason;
  if (!process_.Start(args, &reason)) {
    *error = "cannot start " + program + ": " + reason;
    return false;
  }
  // Line ends and spaces after the name are cut off below, as they would otherwise become part of
  // the path.
  std::string line;
  if (!process_.ReadFirstLine(5000, &line)) {
    *error = program + " did not report its terminal";
    return false;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  portName_ = line;
  if (!IsValidPortName(portName_)) {
    *error = program + " reported an unusable terminal: " + portName_;
    return false;
  }
  return true;
}

std::vector<PortPair> DemoPortSource::ListPorts() {
  std::vector<PortPair> ports;
  // The number is the device's place in devices_, not a running count: if the second of three has
  // no terminal, the list shows ttyACM0 and ttyACM2.
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i]->portName().empty()) continue;
    ports.push_back({"kyt-devsim/ttyACM" + std::to_string(i), devices_[i]->portName()});
  }
  // The system's ports follow, so a search that takes the first match, as PortDiscovery's does,
  // meets the demo devices first.
  for (PortPair& p : system_.ListPorts()) ports.push_back(std::move(p));
  return ports;
}

}  // namespace kyt
