// What the core asks of a user interface besides the log (common/event_log.h).
// The window implements these with widgets; kytflash with a terminal; tests
// with recording fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kyt {

// The progress bar. Range 0..maximum; the maximum is at least 1.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void SetProgressRange(uint32_t maximum) = 0;
  virtual void SetProgressPosition(uint32_t position) = 0;
  [[nodiscard]] virtual uint32_t ProgressMaximum() const = 0;
};

// The port list and the one error box.
class PortListView {
 public:
  virtual ~PortListView() = default;
  virtual void SetPortEntries(const std::vector<std::string>& entries) = 0;
  // An index without an entry leaves nothing selected.
  virtual void SelectPort(int index) = 0;
  // Modal: returns when the user has closed the box.
  virtual void ShowErrorBox(std::string_view text, std::string_view caption) = 0;
};

// The firmware list. Changes made through this interface never count as the
// user's choice.
class FirmwareListView {
 public:
  virtual ~FirmwareListView() = default;
  virtual void SetFirmwareItems(const std::vector<std::string>& names) = 0;
  virtual void SelectFirmware(int index) = 0;
};

// How a program started through ProcessLauncher ended.
struct ProcessOutcome {
  bool started = false;     // false: it could not be started (`error` says why)
  bool exited = false;      // it ended by itself, with `exitCode`; false: killed or crashed
  int exitCode = -1;
  std::string output;       // its standard output (the first 64 KiB)
  std::string errorOutput;  // its standard error (the first 64 KiB)
  std::string error;        // why it could not be started, or how it ended abnormally
};

// Runs a program without a shell and without waiting for it: the arguments
// reach it unchanged, its standard input is /dev/null, it has no terminal,
// and it inherits this program's environment plus `environment` ("NAME=value"
// entries, replacing inherited ones of the same name). Start returns at once;
// `done` is called later, on the caller's thread, with how the program
// ended. A program still running when the launcher is destroyed is asked to
// end (SIGTERM, which git answers by removing its lock files) and `done` is
// not called.
class ProcessLauncher {
 public:
  using Done = std::function<void(const ProcessOutcome&)>;
  virtual ~ProcessLauncher() = default;
  virtual void Start(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, Done done) = 0;
};

}  // namespace kyt
