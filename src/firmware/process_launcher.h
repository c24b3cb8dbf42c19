// Starting a program for the core (the firmware fetch runs git through it).
// The window implements it with QProcess, the Windows edition with
// CreateProcess; tests with a fake that starts nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kyt {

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
// entries, replacing inherited ones of the same name; a "NAME" entry without
// '=' removes NAME). Start returns at once;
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
