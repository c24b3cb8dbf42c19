/*
 * Starts a program as a child, reads the first line it prints and waits for it to end. Start makes
 * a pipe, hands its write end to the child as standard output and keeps the read end in State,
 * where ReadFirstLine polls it. WaitForExit and the destructor collect the exit status through
 * Reap, whose `exited` flag keeps a finished process from being signalled or waited for again. The
 * free functions at the end look up process ids and programs and set up this process's own session
 * and signals.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/posix/system_calls.h"

extern char** environ;

namespace kyt::platform {
namespace {

// A steady clock, so a change of the system time cannot stretch or cut the waits.
double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The child's set-up, done by posix_spawn itself: its own process group,
// the default action and no block for every signal, /dev/null for input
// and errors (its summary at exit would only repeat what the program
// shows), `output` for its standard output.
class SpawnSetup {
 public:
  explicit SpawnSetup(int output) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions_, output, 1);
    ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    ::posix_spawnattr_setpgroup(&attr_, 0);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

struct ChildProcess::State {
  pid_t pid = 0;
  bool exited = false;
  int exitStatus = -1;
  int output = -1;  // the child's standard output, kept open while it runs

  void Reap(int status) {
    exited = true;
    // A child ended by a signal has no exit code and gives -1, the value WaitForExit also returns
    // when time runs out; `exited` tells the two apart.
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

ChildProcess::ChildProcess() : s_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
  if (s_->pid > 0 && !s_->exited) {
    ::kill(s_->pid, SIGTERM);
    if (WaitForExit(2000) < 0 && !s_->exited) {
      ::kill(s_->pid, SIGKILL);
      int status = 0;
      if (::waitpid(s_->pid, &status, 0) == s_->pid) s_->Reap(status);
    }
  }
  if (s_->output >= 0) ::close(s_->output);
}

// Once reaped, the number may belong to another process, so it is no longer given out.
int ChildProcess::id() const { return s_->exited ? 0 : static_cast<int>(s_->pid); }

int ChildProcess::WaitForExit(int ms) {
  if (s_->pid <= 0) return -1;
  const double until = Seconds() + ms / 1000.0;
  while (!s_->exited) {
    int status = 0;
    const pid_t r = ::waitpid(s_->pid, &status, WNOHANG);
    if (r == s_->pid) {
      s_->Reap(status);
      break;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (Seconds() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return s_->exitStatus;
}

// Bytes read past the newline go with the local `text`, so a later call does not see them.
bool ChildProcess::ReadFirstLine(int ms, std::string* line) {
  const double until = Seconds() + ms / 1000.0;
  std::string text;
  for (;;) {
    if (const std::size_t nl = text.find('\n'); nl != std::string::npos) {
      *line = text.substr(0, nl);
      return true;
    }
    const double left = until - Seconds();
    if (left <= 0) return false;
    pollfd p{s_->output, POLLIN, 0};
    // Rounded up: with 0.4 ms left the cast gives 0, and the added 1 makes poll sleep instead of
    // spinning until the deadline.
    const int ready = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(s_->output, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;  // it ended before saying
    text.append(buf, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::Start(const std::vector<std::string>& args, std::string* error) {
  if (args.empty()) {
    *error = std::strerror(EINVAL);
    return false;
  }
  int pipe[2];
  if (!MakeCloseOnExecPipe(pipe)) {
    *error = std::strerror(errno);
    return false;
  }
  // posix_spawn wants writable char pointers; they point into `copy`, which must stay unchanged
  // until the call returns.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int spawned = 0;
  {
    const SpawnSetup setup(pipe[1]);
    spawned = ::posix_spawn(&s_->pid, argv[0], setup.actions(), setup.attr(), argv.data(), environ);
  }
  ::close(pipe[1]);
  // With the parent's write end closed above, a read here can meet end of file once the child's
  // side is gone.
  s_->output = pipe[0];
  if (spawned != 0) {
    // The id is unspecified after a failed spawn; 0 keeps the destructor from signalling a
    // stranger.
    s_->pid = 0;
    *error = std::strerror(spawned);
    return false;
  }
  return true;
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

int ParentProcessId() { return static_cast<int>(::getppid()); }

bool ProcessLives(int pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    // An empty entry in PATH means the working folder: ":/bin" tries ./name first.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

void StartOwnSession() { (void)::setsid(); }

// A write to a pipe with no reader then fails with EPIPE instead of ending the program.
void IgnoreBrokenPipes() { (void)::signal(SIGPIPE, SIG_IGN); }

}  // namespace kyt::platform
