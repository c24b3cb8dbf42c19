// Shared pieces of the kytflash commands.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "common/event_log.h"

namespace kyt::cli {

// Exit statuses of kytflash.
enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 1,
  kExitFirmware = 2,    // firmware file missing, undecodable, wrong, empty; output not writable
  kExitNoPort = 3,      // no device port, or it cannot be opened
  kExitSilent = 4,      // the device went silent
  kExitUnplugged = 5,   // the device was unplugged
};

// Prints each log line on its own line of `out`. A line's own trailing
// CR LF (the base-address line has one) is not printed twice.
class StreamLogSink final : public LogSink {
 public:
  explicit StreamLogSink(std::FILE* out) : out_(out) {}
  void AddLogRow(std::string_view line) override;
  void ClearLogRows() override {}

 private:
  std::FILE* out_;
};

// The log row as one printable line: trailing CR and LF removed.
[[nodiscard]] std::string_view TrimLineEnd(std::string_view line);

}  // namespace kyt::cli
