#include "platform/posix/port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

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

// Whether one of the process's open files is the device `rdev`. A process
// of another user (its fd folder unreadable) or one that ended meanwhile
// holds nothing as far as we can see.
bool HoldsDevice(int pid, dev_t rdev) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool holds = false;
  while (const dirent* e = ::readdir(fds)) {
    struct stat st {};
    if (e->d_name[0] == '.' || ::fstatat(::dirfd(fds), e->d_name, &st, 0) != 0) continue;
    if (S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
      holds = true;
      break;
    }
  }
  ::closedir(fds);
  return holds;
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
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return holders;
  while (const dirent* e = ::readdir(proc)) {
    const int pid = PidOf(e->d_name);
    if (pid > 0 && HoldsDevice(pid, port.st_rdev)) holders.push_back({pid, NameOf(pid)});
  }
  ::closedir(proc);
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
  const PortHolder& holder = mm != holders.end() ? *mm : holders.front();
  reason += ": held by " + holder.name + " (pid " + std::to_string(holder.pid) + ")";
  if (mm != holders.end()) reason += kProbes;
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
