#include "platform/posix/serial_driver.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kyt::platform {

bool StopClosingWait(int fd) {
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
  serial.closing_wait = ASYNC_CLOSING_WAIT_NONE;
  return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

int CurrentThreadId() { return static_cast<int>(::gettid()); }

// /proc/self/task/ID/stat: "ID (name) S ...", the name in parentheses
// being anything; the state follows the last ')'. S: asleep and
// interruptible, D: asleep and not.
bool ThreadSleeps(int id) {
  if (id <= 0) return false;
  std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'S' || state == 'D';
}

}  // namespace kyt::platform
