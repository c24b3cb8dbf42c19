// The emulated KYT device for trying the programs without hardware: runs
// kyt-devsim on a pseudo-terminal and lists that terminal as the first
// device port.
#pragma once

#include <QProcess>
#include <memory>
#include <string>

#include "serial/port_discovery.h"

namespace kyt {

class DemoDevice {
 public:
  DemoDevice() = default;
  ~DemoDevice();
  DemoDevice(const DemoDevice&) = delete;
  DemoDevice& operator=(const DemoDevice&) = delete;

  // Starts kyt-devsim (serving upgrades until stopped, unless `extraArgs`
  // say otherwise) and waits for its terminal. On failure returns false and
  // says why in *error.
  bool Start(std::string* error, const QStringList& extraArgs = {});
  // Waits up to `ms` for kyt-devsim to end; its exit status, or -1.
  int WaitForExit(int ms);
  // The terminal's device node, e.g. "/dev/pts/4"; empty before Start.
  [[nodiscard]] const std::string& portName() const { return portName_; }
  // kyt-devsim's process id while it runs, else 0 (tests pause it).
  [[nodiscard]] qint64 processId() const { return process_ ? process_->processId() : 0; }

  // Where kyt-devsim is: $KYT_DEVSIM, beside this program, the build tree's
  // devsim folder, or the PATH. Empty when none is found.
  [[nodiscard]] static std::string FindDevsim();

 private:
  std::unique_ptr<QProcess> process_;
  std::string portName_;
};

// Lists the demo device's terminal first, as "ttyACM0", then the system's ports.
class DemoPortSource final : public PortSource {
 public:
  DemoPortSource(const DemoDevice& device, PortSource& system) : device_(device), system_(system) {}
  std::vector<PortPair> ListPorts() override;

 private:
  const DemoDevice& device_;
  PortSource& system_;
};

}  // namespace kyt
