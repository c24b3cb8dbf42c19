// How a kyt-devsim run ended, and the summary it prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devsim/device_sim.h"
#include "devsim/options.h"

namespace kyt::devsim {

struct Outcome {
  int status = EXIT_OK;
  std::string reason;  // empty when all went well
  void Fail(int s, const std::string& why) {
    if (status != EXIT_OK) return;  // the first failure is the one to tell
    status = s;
    reason = why;
  }
};

// One line on standard error; with --json also one object on standard output.
void PrintSummary(const Config& cfg, const DeviceSim& sim, uint64_t upgradesOk, uint64_t unplugs,
                  const Outcome& outcome, SteadyTime now);

// Checks a completed upgrade: the padding past the image end, and the image
// against `expect` when given. Returns an empty string when it is good.
[[nodiscard]] std::string CheckImage(const DeviceSim& sim, const std::vector<uint8_t>* expect,
                                     const std::string& expectPath);

}  // namespace kyt::devsim
