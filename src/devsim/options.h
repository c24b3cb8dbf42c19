// kyt-devsim's command line: what to emulate and how to run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devsim/device_sim.h"

namespace kyt::devsim {

inline constexpr const char* kProg = "kyt-devsim";

enum ExitStatus : int {
  EXIT_OK = 0,
  EXIT_USAGE = 1,
  EXIT_INCOMPLETE = 2,   // timeout, interrupted, unplugged for good
  EXIT_WRONG_IMAGE = 3,  // differs from --expect, or bad bytes past the end
  EXIT_SYSTEM = 4,       // pty, link or file error
};

struct Config {
  DeviceOptions device;
  // Serve on this serial device instead of a new pseudo-terminal.
  std::string tty;
  std::string link;
  std::string dump;
  std::string expect;
  int64_t replugMs = -1;
  uint64_t count = 1;
  Duration idleTimeout = std::chrono::seconds(60);  // zero: no limit
  bool json = false;
  bool quiet = false;
  // The program that started this one (--parent): its end ends this one.
  int64_t parentPid = 0;
};

// Reads the arguments. Returns nullopt after printing the help or version
// (*exitStatus = EXIT_OK) or the problem (*exitStatus = EXIT_USAGE).
[[nodiscard]] std::optional<Config> ParseArgs(int argc, char** argv, int* exitStatus);

// "V1.2.3" (a printable character and three decimal numbers 0-255), or the
// word as a number ("0x56010203").
[[nodiscard]] bool ParseVersion(const std::string& text, uint32_t* out);

}  // namespace kyt::devsim
