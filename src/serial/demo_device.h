// The emulated KYT device for trying the programs without hardware: runs
// kyt-devsim on a pseudo-terminal and lists that terminal as the first
// device port.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "serial/port_discovery.h"

namespace kyt {

class DemoDevice {
 public:
  DemoDevice() = default;
  // Stops kyt-devsim (SIGTERM, SIGKILL after 2 s) if it still runs.
  ~DemoDevice() = default;
  DemoDevice(const DemoDevice&) = delete;
  DemoDevice& operator=(const DemoDevice&) = delete;

  // Starts kyt-devsim (serving upgrades until stopped, unless `extraArgs`
  // say otherwise) and waits up to 5 s for its terminal. On failure returns
  // false and says why in *error. kyt-devsim lives no longer than this
  // process, however that ends, and has its own process group: Ctrl-C on
  // the terminal is for this program, which decides how its device ends.
  bool Start(std::string* error, const std::vector<std::string>& extraArgs = {});
  // Waits up to `ms` for kyt-devsim to end: its exit status, or -1 (still
  // running, killed by a signal, or never started).
  int WaitForExit(int ms);
  // The terminal's device node, e.g. "/dev/pts/4"; empty before Start.
  [[nodiscard]] const std::string& portName() const { return portName_; }
  // kyt-devsim's process id while it runs, else 0 (tests pause it).
  [[nodiscard]] int processId() const { return process_.id(); }

  // The emulated device a person tries the program with (--demo): it runs
  // an older application than the sample firmware's V1.2.3 and takes a few
  // seconds over an upgrade, so that the progress can be followed. Empty
  // (kyt-devsim's own fast device, with V1.2.3) when KYT_DEMO_FAST is set to
  // anything but "" or "0".
  [[nodiscard]] static std::vector<std::string> ShowingArgs();

  // Where kyt-devsim is: $KYT_DEVSIM, beside this program, the build tree's
  // devsim folder, or the PATH. Empty when none is found.
  [[nodiscard]] static std::string FindDevsim();

 private:
  platform::ChildProcess process_;  // kyt-devsim, its output kept open while it runs
  std::string portName_;
};

// Lists the demo devices' terminals first, as "ttyACM0", "ttyACM1", ...,
// then the system's ports.
class DemoPortSource final : public PortSource {
 public:
  DemoPortSource(const DemoDevice& device, PortSource& system) : devices_{&device}, system_(system) {}
  DemoPortSource(std::vector<const DemoDevice*> devices, PortSource& system)
      : devices_(std::move(devices)), system_(system) {}
  std::vector<PortPair> ListPorts() override;

 private:
  std::vector<const DemoDevice*> devices_;
  PortSource& system_;
};

}  // namespace kyt
