#include "platform/posix/port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/posix/port_lock.h"

namespace kyt::platform {
namespace {

// A process id from a name in /proc; 0 for the other entries.
int PidOf(const char* name) {
  int pid = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || pid > 100'000'000) return 0;
    pid = pid * 10 + (*p - '0');
  }
  return pid;
}

// The pseudo-terminal masters' device (/dev/ptmx, also /dev/pts/ptmx), and
// the major number of their lines (/dev/pts/N: minor N).
constexpr unsigned kPtyMasterMajor = 5;
constexpr unsigned kPtyMasterMinor = 2;
constexpr unsigned kPtyLineMajor = 136;

// The index of the pseudo-terminal whose master the process's open file
// `fd` (in /proc/PID/fd) is, as /proc/PID/fdinfo says it; -1 when unknown.
long PtyIndexOfMaster(int pid, const char* fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  constexpr std::string_view kIndex = "tty-index:";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(kIndex)) continue;
    char* end = nullptr;
    const long index = std::strtol(line.c_str() + kIndex.size(), &end, 10);
    return end != line.c_str() + kIndex.size() ? index : -1;
  }
  return -1;
}

// What the process's open files say about the device `rdev`: whether one
// is that device, and whether one is the master of that pseudo-terminal
// (`ptyIndex`, -1 for a device that is none), the line's far end. A process
// of another user (its fd folder unreadable) or one that ended meanwhile
// holds nothing as far as we can see.
struct Opened {
  bool line = false;
  bool farEnd = false;
};

Opened OpenedBy(int pid, dev_t rdev, long ptyIndex) {
  Opened opened;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return opened;
  while (const dirent* e = ::readdir(fds)) {
    struct stat st {};
    if (e->d_name[0] == '.' || ::fstatat(::dirfd(fds), e->d_name, &st, 0) != 0 || !S_ISCHR(st.st_mode)) continue;
    if (st.st_rdev == rdev) opened.line = true;
    if (ptyIndex >= 0 && major(st.st_rdev) == kPtyMasterMajor && minor(st.st_rdev) == kPtyMasterMinor &&
        PtyIndexOfMaster(pid, e->d_name) == ptyIndex) {
      opened.farEnd = true;
    }
  }
  ::closedir(fds);
  return opened;
}

// The processes that hold a lock (flock) on the node `port`, as /proc/locks
// shows them to every user: "1: FLOCK  ADVISORY  WRITE 4242 00:1a:3 0 EOF",
// the node as the file system's major and minor number in hex and the inode;
// a waiter's line has "->" before FLOCK. Those that ended are left out.
std::vector<int> LockHolders(const struct stat& port) {
  std::vector<int> pids;
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, node;
    long pid = 0;
    if (!(fields >> number >> kind >> mode >> access >> pid >> node) || kind != "FLOCK" || pid <= 0) continue;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long inode = 0;
    char colon1 = 0, colon2 = 0;
    std::istringstream parts(node);
    if (!(parts >> std::hex >> devMajor >> colon1 >> devMinor >> colon2 >> std::dec >> inode) || colon1 != ':' ||
        colon2 != ':') {
      continue;
    }
    if (::makedev(devMajor, devMinor) != port.st_dev || inode != port.st_ino) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) continue;
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(static_cast<int>(pid));
  }
  return pids;
}

std::string NameOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "a program" : name;
}

}  // namespace

std::vector<PortHolder> FindPortHolders(const std::string& portPath) {
  std::vector<PortHolder> holders;
  struct stat port {};
  if (::stat(portPath.c_str(), &port) != 0 || !S_ISCHR(port.st_mode)) return holders;
  // The holder of the line's lock keeps it from others; who merely has it
  // open beside, does not.
  for (const int pid : LockHolders(port)) holders.push_back({pid, NameOf(pid)});
  if (holders.empty()) {
    // Held exclusively (TIOCEXCL), which leaves no mark of who made it so:
    // every process that has the line open, but one that keeps the line's
    // far end (a device emulator, with the line itself open beside it)
    // only waits for whoever comes.
    const long ptyIndex = major(port.st_rdev) == kPtyLineMajor ? static_cast<long>(minor(port.st_rdev)) : -1;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return holders;
    while (const dirent* e = ::readdir(proc)) {
      const int pid = PidOf(e->d_name);
      if (pid <= 0) continue;
      const Opened opened = OpenedBy(pid, port.st_rdev, ptyIndex);
      if (opened.line && !opened.farEnd) holders.push_back({pid, NameOf(pid)});
    }
    ::closedir(proc);
  }
  std::sort(holders.begin(), holders.end(),
            [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

bool ProgramRuns(const std::string& name) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool runs = false;
  while (const dirent* e = ::readdir(proc)) {
    const int pid = PidOf(e->d_name);
    if (pid > 0 && NameOf(pid) == name) {
      runs = true;
      break;
    }
  }
  ::closedir(proc);
  return runs;
}

std::string BusyReason(const std::vector<PortHolder>& holders, bool modemManagerRuns) {
  constexpr const char* kProbes =
      ", which probes new ttyACM ports for a few seconds after a plug-in: try again, or set "
      "ID_MM_DEVICE_IGNORE (70-kyt-upgrader.rules)";
  std::string reason = std::strerror(EBUSY);
  if (holders.empty()) {
    reason += ": held by another program";
    if (modemManagerRuns) reason += std::string(", perhaps ") + kModemManager + kProbes;
    return reason;
  }
  const auto mm = std::find_if(holders.begin(), holders.end(),
                               [](const PortHolder& h) { return h.name == kModemManager; });
  const auto named = [](const PortHolder& h) { return h.name + " (pid " + std::to_string(h.pid) + ")"; };
  std::string others;
  for (const PortHolder& h : holders) {
    if (mm != holders.end() && &h == &*mm) continue;
    others += (others.empty() ? "" : ", ") + named(h);
  }
  if (mm == holders.end()) return reason + ": held by " + others;
  reason += ": held by " + named(*mm) + kProbes;
  if (!others.empty()) reason += "; also by " + others;
  return reason;
}

std::string BusyReasonFor(const std::string& portPath) {
  const std::vector<PortHolder> holders = FindPortHolders(portPath);
  return BusyReason(holders, holders.empty() && ProgramRuns(kModemManager));
}

std::string ProgramNameOf(long pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[64];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return "";
  std::string name(text, static_cast<std::size_t>(n));
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name;
}

}  // namespace kyt::platform
