// kyt-devsim's run: the emulated device served on a pseudo-terminal until its
// upgrades are done, it gives up, or it is stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devsim/device_sim.h"
#include "devsim/options.h"
#include "devsim/summary.h"
#include "platform/pseudo_terminal.h"
#include "platform/waiter.h"

namespace kyt::devsim {

class Runner {
 public:
  // The device's time is `clock`'s steady time; the clock outlives the run.
  Runner(Config cfg, const Clock& clock) : cfg_(std::move(cfg)), clock_(clock) {}

  // Serves the device and prints the summary; returns the exit status.
  int Run();

 private:
  int SystemFailure(const std::string& error);
  __attribute__((format(printf, 2, 3))) void Note(const char* format, ...);
  bool PlugIn(std::string* error);
  void Unplug(SteadyTime now);
  bool Replug();
  void ReadHost(SteadyTime now);
  void WriteHost();
  void Observe(SteadyTime now);
  bool Drained(SteadyTime now);
  void Loop();
  // Whether the loop is over before it waits again (stop signal, drained,
  // unplugged for good, idle); replugs when it is time.
  bool Ended(SteadyTime now);
  // When the loop must wake up at the latest; SteadyTime::max() for no
  // limit.
  [[nodiscard]] SteadyTime WakeAt(SteadyTime now) const;
  [[nodiscard]] bool InTransfer() const;

  Config cfg_;
  const Clock& clock_;
  std::unique_ptr<DeviceSim> sim_;
  platform::DeviceLine line_;
  platform::Waiter waiter_;
  std::string linkedPath_;
  std::vector<uint8_t> expect_;
  std::vector<uint8_t> pending_;
  std::size_t pendingAt_ = 0;
  Outcome outcome_;
  SteadyTime lastActivity_{};
  SteadyTime replugAt_ = SteadyTime::max();  // max(): no replug waits
  SteadyTime finishStart_{};
  std::optional<SteadyTime> emptySince_;
  uint64_t upgradesOk_ = 0;
  uint64_t unplugs_ = 0;
  uint64_t seenConnects_ = 0;
  uint64_t seenStarts_ = 0;
  uint64_t seenRefused_ = 0;
  uint64_t seenUpgrades_ = 0;
  bool finishing_ = false;
  bool stopped_ = false;  // by a signal
};

}  // namespace kyt::devsim
