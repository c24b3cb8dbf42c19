// What the POSIX output file (posix/output_file.cpp) shares with each
// system's way of writing a file without a name (linux/unnamed_file.cpp).
#pragma once

#include <signal.h>

#include <cstdint>
#include <span>
#include <string>

namespace kyt::platform {

// Every signal that can be blocked is held back while it lives, so that a
// file cannot be left half installed by one.
class BlockedSignals {
 public:
  BlockedSignals();
  ~BlockedSignals();
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t old_;
};

// A short name of our own in `folder`: the output's name may already use up
// all the characters a name may have.
[[nodiscard]] std::string TemporaryName(const std::string& folder);

// Writes all of `data` to `fd` and syncs it: 0, or the errno of the failure.
[[nodiscard]] int WriteAll(int fd, std::span<const uint8_t> data);

// The system cannot write a file without a name here.
inline constexpr int kCannotLink = -1;

// Writes `data` to `out` (in `folder`) through a file without a name, which
// the system removes whatever ends the program before it is linked in; a
// file at `out` is replaced only once the new one is complete. 0,
// kCannotLink (no such files on this system, kernel or file system) or an
// errno. The system's own (linux/unnamed_file.cpp).
[[nodiscard]] int WriteUnnamedFile(const std::string& out, const std::string& folder,
                                   std::span<const uint8_t> data);

}  // namespace kyt::platform
