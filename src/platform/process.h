// Processes: a helper program this one starts and ends, and what a program
// asks of the system about itself and its parent.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kyt::platform {

// A helper program whose first line of output this one reads, and which
// lives no longer than the object: the destructor asks it to end (SIGTERM)
// and, after 2 s, makes it (SIGKILL). Not thread-safe.
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv[0]` with the arguments after it, in a process group of its
  // own, with every signal at its default action and none blocked, the
  // null device for its input and errors and a pipe to this process for
  // its output. On failure returns false with the system's reason.
  [[nodiscard]] bool Start(const std::vector<std::string>& argv, std::string* error);
  // Reads the child's output up to its first line end within `ms`: the
  // line without it. False when the time ran out or the child closed its
  // output first.
  [[nodiscard]] bool ReadFirstLine(int ms, std::string* line);
  // Waits up to `ms` for the child to end: its exit status, or -1 (still
  // running, killed by a signal, or never started).
  int WaitForExit(int ms);
  // The child's process id while it runs, else 0.
  [[nodiscard]] int id() const;

 private:
  struct State;  // the system's own (linux/process.cpp)
  std::unique_ptr<State> s_;
};

// This process's id, and the id of the one that started it.
[[nodiscard]] int CurrentProcessId();
[[nodiscard]] int ParentProcessId();
// Whether a process with id `pid` lives (also one this user may not
// signal).
[[nodiscard]] bool ProcessLives(int pid);
// The folder of this program's executable; empty when unknown.
[[nodiscard]] std::string ProgramFolder();
// Whether `path` is a regular file this user may run.
[[nodiscard]] bool IsExecutableFile(const std::string& path);
// The first executable `name` in the folders of PATH; empty for none.
[[nodiscard]] std::string FindOnPath(const std::string& name);
// Has the system send this process SIGTERM when the one that started it
// ends. False where the system cannot.
bool EndWithParent();
// Writing to a pipe whose reader is gone fails (EPIPE) instead of ending
// the program. Nothing to do where the system has no such signal.
void IgnoreBrokenPipes();
// In a child process between its start and the program it runs: a session
// of its own, with no controlling terminal.
void StartOwnSession();

}  // namespace kyt::platform
