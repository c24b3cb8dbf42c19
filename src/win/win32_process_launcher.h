// The window's ProcessLauncher on Windows: the platform's program launcher
// (platform/win32/program_launcher.h), whose ends are reported on the
// dialog's thread through its message loop.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "firmware/process_launcher.h"
#include "platform/win32/program_launcher.h"

namespace kyt {

class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  void Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, Done done) override {
    launcher_.Start(program, args, environment, [done = std::move(done)](const platform::ProgramEnd& end) {
      if (done) done({end.started, end.exited, end.exitCode, end.output, end.errorOutput, end.error});
    });
  }

 private:
  platform::ProgramLauncher launcher_;
};

}  // namespace kyt
