// Starts a program on Windows (the firmware fetch runs git through it):
// CreateProcessW, no shell, no window.
// A worker thread waits for the program and collects its output; the end is
// reported on the thread that made the launcher, through a message-only
// window that the dialog's message loop serves.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kyt::platform {

// How a program started by ProgramLauncher ended.
struct ProgramEnd {
  bool started = false;     // false: it could not be started (`error` says why)
  bool exited = false;      // it ended by itself, with `exitCode`; false: its end is unknown
  int exitCode = -1;
  std::string output;       // its standard output (the first 64 KiB)
  std::string errorOutput;  // its standard error (the first 64 KiB)
  std::string error;        // why it could not be started, or how it ended abnormally
};

// Runs programs without a shell and without waiting for them: the
// arguments reach the program unchanged, its standard input is NUL, and it
// inherits this program's environment plus `environment` ("NAME=value"
// entries replace inherited ones of the same name; a "NAME" entry without
// '=' removes NAME). Start returns at once; `done` is called later, on the
// thread that made the launcher, with how the program ended.
class ProgramLauncher {
 public:
  using Done = std::function<void(const ProgramEnd&)>;
  ProgramLauncher();
  // A program still running goes on by itself; its end is not reported.
  ~ProgramLauncher();
  ProgramLauncher(const ProgramLauncher&) = delete;
  ProgramLauncher& operator=(const ProgramLauncher&) = delete;

  // `program` is looked up in the folders of PATH only (never the current
  // folder, which holds downloaded files), with ".exe" added.
  void Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, Done done);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void Report(uint64_t id, const ProgramEnd& end);

  HWND window_ = nullptr;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Done> pending_;
};

// The command line that gives a C runtime's argv exactly `args` back.
[[nodiscard]] std::wstring QuoteCommandLine(const std::vector<std::wstring>& args);

}  // namespace kyt::platform
