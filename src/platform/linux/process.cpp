#include "platform/posix/demo_device.h"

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
#include <filesystem>
#include <string_view>
#include <thread>

extern char** environ;

namespace kyt {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ProgramDir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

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

DemoDevice::~DemoDevice() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGTERM);
    if (WaitForExit(2000) < 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) Reap(status);
    }
  }
  if (output_ >= 0) ::close(output_);
}

std::string DemoDevice::FindDevsim() {
  if (const char* env = std::getenv("KYT_DEVSIM"); env != nullptr && *env != '\0') return env;
  const std::string dir = ProgramDir();
  if (!dir.empty()) {
    for (const std::string& candidate : {dir + "/kyt-devsim", dir + "/../devsim/kyt-devsim"}) {
      std::error_code ec;
      if (IsExecutableFile(candidate)) return std::filesystem::canonical(candidate, ec).string();
    }
  }
  return FindOnPath("kyt-devsim");
}

void DemoDevice::Reap(int status) {
  exited_ = true;
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int DemoDevice::WaitForExit(int ms) {
  if (pid_ <= 0) return -1;
  const double until = Seconds() + ms / 1000.0;
  while (!exited_) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      Reap(status);
      break;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (Seconds() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exitStatus_;
}

bool DemoDevice::ReadFirstLine(int ms, std::string* line) {
  const double until = Seconds() + ms / 1000.0;
  std::string text;
  for (;;) {
    if (const std::size_t nl = text.find('\n'); nl != std::string::npos) {
      *line = text.substr(0, nl);
      return true;
    }
    const double left = until - Seconds();
    if (left <= 0) return false;
    pollfd p{output_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(output_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;  // it ended before saying
    text.append(buf, static_cast<std::size_t>(n));
  }
}

bool DemoDevice::Start(std::string* error, const std::vector<std::string>& extraArgs) {
  const std::string program = FindDevsim();
  if (program.empty()) {
    *error = "kyt-devsim not found (set KYT_DEVSIM to its path)";
    return false;
  }
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    *error = std::string("cannot start ") + program + ": " + std::strerror(errno);
    return false;
  }
  // The emulated device ends with this program, however this one ends (a
  // kill, a crash): kyt-devsim watches for it (--parent).
  std::vector<std::string> args = {program,  "--count", "0",         "--idle-timeout", "0",
                                   "--quiet", "--parent", std::to_string(::getpid())};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int spawned = 0;
  {
    const SpawnSetup setup(pipe[1]);
    spawned = ::posix_spawn(&pid_, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  }
  ::close(pipe[1]);
  output_ = pipe[0];
  if (spawned != 0) {
    pid_ = 0;
    *error = "cannot start " + program + ": " + std::strerror(spawned);
    return false;
  }
  std::string line;
  if (!ReadFirstLine(5000, &line)) {
    *error = program + " did not report its terminal";
    return false;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  portName_ = line;
  if (!IsValidPortName(portName_)) {
    *error = program + " reported an unusable terminal: " + portName_;
    return false;
  }
  return true;
}

std::vector<PortPair> DemoPortSource::ListPorts() {
  std::vector<PortPair> ports;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i]->portName().empty()) continue;
    ports.push_back({"kyt-devsim/ttyACM" + std::to_string(i), devices_[i]->portName()});
  }
  for (PortPair& p : system_.ListPorts()) ports.push_back(std::move(p));
  return ports;
}

}  // namespace kyt
