// Starts the firmware fetch on Windows: CreateProcessW, no shell, no window.
// A worker thread waits for the program and collects its output; the end is
// reported on the thread that made the launcher, through a message-only
// window that the dialog's message loop serves.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dialog/process_launcher.h"

namespace kyt {

class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  Win32ProcessLauncher();
  // A program still running goes on by itself; its end is not reported.
  ~Win32ProcessLauncher() override;
  Win32ProcessLauncher(const Win32ProcessLauncher&) = delete;
  Win32ProcessLauncher& operator=(const Win32ProcessLauncher&) = delete;

  // `program` is looked up in the folders of PATH only (never the current
  // folder, which holds downloaded files), with ".exe" added.
  void Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, Done done) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void Report(uint64_t id, const ProcessOutcome& outcome);

  HWND window_ = nullptr;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Done> pending_;
};

// The command line that gives a C runtime's argv exactly `args` back.
[[nodiscard]] std::wstring QuoteCommandLine(const std::vector<std::wstring>& args);

}  // namespace kyt
