#include "platform/posix/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kyt::platform {
namespace {

// At most this much of a lock file is read: the ASCII form is 11 bytes.
constexpr std::size_t kMaxLockFile = 64;

// The lock file's names for the port: LCK..<name>.
std::vector<std::string> LockNames(const std::string& devicePath) {
  std::vector<std::string> names;
  const auto add = [&names](std::string name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  };
  const auto lastPart = [](const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  std::string real = devicePath;
  if (char* resolved = ::realpath(devicePath.c_str(), nullptr); resolved != nullptr) {
    real = resolved;
    std::free(resolved);
  }
  for (const std::string& path : {real, devicePath}) {
    if (path.starts_with("/dev/")) {
      std::string under = path.substr(5);
      std::replace(under.begin(), under.end(), '/', '_');
      add(under);
    }
    add(lastPart(path));
  }
  return names;
}

// The process id a lock file holds, or 0 when it holds none.
long LockPid(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[kMaxLockFile];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 0;
  const auto size = static_cast<std::size_t>(n);
  // The old form: the id as the machine stores an int, nothing else.
  const bool ascii = std::all_of(text, text + size, [](char c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '\n' || c == '\t';
  });
  if (size == sizeof(int) && !ascii) {
    int pid = 0;
    std::memcpy(&pid, text, sizeof pid);
    return pid > 0 ? pid : 0;
  }
  if (!ascii) return 0;
  long pid = 0;
  std::size_t i = 0;
  while (i < size && (text[i] == ' ' || text[i] == '\t')) ++i;
  const std::size_t digits = i;
  while (i < size && text[i] >= '0' && text[i] <= '9') {
    if (pid > INT_MAX / 10) return 0;
    pid = pid * 10 + (text[i++] - '0');
  }
  if (i == digits) return 0;
  // Only white space after the number.
  for (; i < size; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n') return 0;
  }
  return pid;
}

bool Lives(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

std::vector<std::string> DefaultLockFolders() { return {"/run/lock", "/var/lock"}; }

std::optional<PortLockHolder> FindPortLock(const std::string& devicePath,
                                           const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    for (const std::string& name : LockNames(devicePath)) {
      const std::string file = folder + "/LCK.." + name;
      const long pid = LockPid(file);
      // The lock of this process, or of the one that started it to use the
      // port (a terminal running a transfer program on its line), is ours.
      if (pid <= 0 || pid == ::getpid() || pid == ::getppid() || !Lives(pid)) continue;
      return PortLockHolder{pid, ProgramNameOf(pid), file};
    }
  }
  return std::nullopt;
}

}  // namespace kyt::platform
