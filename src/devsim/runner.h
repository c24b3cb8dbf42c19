// kyt-devsim's run: the emulated device served on a pseudo-terminal until its
// upgrades are done, it gives up, or it is stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  explicit Runner(Config cfg) : cfg_(std::move(cfg)) {}

  // Serves the device and prints the summary; returns the exit status.
  int Run();

 private:
  int SystemFailure(const std::string& error);
  __attribute__((format(printf, 2, 3))) void Note(const char* format, ...);
  bool PlugIn(std::string* error);
  void Unplug(uint64_t now);
  bool Replug();
  void ReadHost(uint64_t now);
  void WriteHost();
  void Observe(uint64_t now);
  bool Drained(uint64_t now);
  void Loop();
  // Whether the loop is over before it waits again (stop signal, drained,
  // unplugged for good, idle); replugs when it is time.
  bool Ended(uint64_t now, uint64_t idleUs);
  // When the loop must wake up at the latest; UINT64_MAX for no limit.
  [[nodiscard]] uint64_t WakeUs(uint64_t now, uint64_t idleUs) const;
  [[nodiscard]] bool InTransfer() const;

  Config cfg_;
  std::unique_ptr<DeviceSim> sim_;
  platform::DeviceLine line_;
  platform::Waiter waiter_;
  std::string linkedPath_;
  std::vector<uint8_t> expect_;
  std::vector<uint8_t> pending_;
  std::size_t pendingAt_ = 0;
  Outcome outcome_;
  uint64_t lastActivityUs_ = 0;
  uint64_t replugAtUs_ = UINT64_MAX;
  uint64_t finishStartUs_ = 0;
  uint64_t emptySinceUs_ = 0;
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
