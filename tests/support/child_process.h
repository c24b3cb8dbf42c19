// Child processes for tests: started with posix_spawn (or
// fork and exec when the child must drop privileges or have its files
// limited), output to files or a pipe, and every wait bounded.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace kyt::test {

// A child process. Its standard output goes to a pipe or to a file, its
// standard error to a file or where the test's goes. Killed and reaped on destruction if
// still running.
class Child {
 public:
  struct Launch {
    std::vector<std::string> argv{};
    std::string stdoutFile{};              // empty: a pipe, read with ReadLine
    std::string stderrFile{};              // empty: the test's own
    std::optional<uid_t> runAsUser{};      // drop to this user (needs root)
    std::string workDir{};                 // empty: the test's own
    // "NAME=value" entries added to the test's environment, replacing
    // inherited ones of the same name.
    std::vector<std::string> environment{};
    // The largest file the child may write (RLIMIT_FSIZE), with SIGXFSZ
    // ignored: a write past it fails with EFBIG, as on a full quota.
    std::optional<rlim_t> fileSizeLimit{};
    // Standard error to the pipe read with ReadLine, standard output then
    // to stdoutFile (which must be given).
    bool stderrToPipe = false;
    // Standard input, opened for reading and writing; empty: /dev/null.
    std::string stdinFile{};
  };

  // argv[0] without a slash is looked up in PATH. Standard input is
  // /dev/null unless the launch names one.
  explicit Child(const Launch& launch) {
    std::vector<char*> argv;
    for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = Environment(launch.environment);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if ((launch.stdoutFile.empty() || launch.stderrToPipe) && ::pipe2(pipeFds, O_CLOEXEC) != 0) return;

    if (launch.runAsUser || launch.fileSizeLimit) {
      pid_ = ::fork();
      if (pid_ == 0) {
        RedirectInChild(launch, pipeFds);
        if (!launch.workDir.empty() && ::chdir(launch.workDir.c_str()) != 0) ::_exit(127);
        if (launch.runAsUser && (::setgroups(0, nullptr) != 0 || ::setgid(*launch.runAsUser) != 0 ||
                                 ::setuid(*launch.runAsUser) != 0)) {
          ::_exit(126);
        }
        if (launch.fileSizeLimit) {
          const rlimit limit{*launch.fileSizeLimit, *launch.fileSizeLimit};
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
          ::signal(SIGXFSZ, SIG_IGN);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
      }
    } else {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      if (launch.stdinFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, launch.stdinFile.c_str(),
                                         O_RDWR | O_NOCTTY, 0);
      }
      if (!launch.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.workDir.c_str());
      if (launch.stdoutFile.empty()) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
      } else {
        if (launch.stderrToPipe) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, launch.stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      if (!launch.stderrFile.empty() && !launch.stderrToPipe) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, launch.stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
      posix_spawn_file_actions_destroy(&actions);
    }
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    out_ = pipeFds[0];
    // A descriptor that becomes readable when the child exits: waits are
    // poll() calls with a bound.
    if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }

  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && pidfd_ >= 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // One line from the stdout pipe, without its newline; nullopt on timeout
  // or end of output.
  std::optional<std::string> ReadLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Closes the reading end of the pipe, as a reader that stops early does
  // (`| head`): the child's next write to it fails.
  void CloseOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // The exit status (0-255, or 128+signal), or nullopt if the child is still
  // running after `timeoutMs`.
  std::optional<int> Wait(int timeoutMs) {
    if (status_) return status_;
    if (!started()) return std::nullopt;
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    int st = 0;
    if (::waitpid(pid_, &st, 0) != pid_) return std::nullopt;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  static std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& x : extra) replaced = replaced || x.starts_with(name);
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  static void RedirectInChild(const Launch& launch, const int pipeFds[2]) {
    ::dup2(launch.stdinFile.empty() ? ::open("/dev/null", O_RDONLY)
                                    : ::open(launch.stdinFile.c_str(), O_RDWR | O_NOCTTY),
           STDIN_FILENO);
    int out = launch.stdoutFile.empty()
                  ? pipeFds[1]
                  : ::open(launch.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    if (launch.stderrToPipe) {
      ::dup2(pipeFds[1], STDERR_FILENO);
    } else if (!launch.stderrFile.empty()) {
      ::dup2(::open(launch.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    }
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

struct RunResult {
  int status = -1;  // exit status (128+N for signal N); -1: not started or did not end
  std::string out;
  std::string err;
};

// Runs a program to its end, waiting at most `timeoutMs`, and collects what
// it wrote, through files in `dir`. The launch's own output files are
// replaced by those.
inline RunResult Run(Child::Launch launch, const TempDir& dir, int timeoutMs = 60'000) {
  launch.stdoutFile = dir.File("run.stdout");
  launch.stderrFile = dir.File("run.stderr");
  std::remove(launch.stdoutFile.c_str());
  std::remove(launch.stderrFile.c_str());
  RunResult r;
  {
    Child child(launch);
    if (child.started()) r.status = child.Wait(timeoutMs).value_or(-1);
  }
  r.out = ReadFile(launch.stdoutFile);
  r.err = ReadFile(launch.stderrFile);
  return r;
}

// Waits (up to `timeoutMs`) until process `pid` runs the program `name`, as
// /proc/PID/comm says: right after it is started, a child still has the
// name of the process that started it.
inline bool WaitForProgramName(pid_t pid, const std::string& name, int timeoutMs = 2'000) {
  const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::ifstream in(comm);
    std::string text;
    std::getline(in, text);
    if (text == name) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 10);
  }
}

}  // namespace kyt::test
