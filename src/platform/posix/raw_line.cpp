/*
 * Puts a terminal into raw byte mode by reading its settings, changing the ones that matter and
 * writing them back in one call.
 */
#include "platform/posix/raw_line.h"

#include <termios.h>

namespace kyt::platform {

bool SetRawLine(int fd, unsigned char readWaitTenths) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
  // CLOCAL ignores the carrier line; CREAD enables the receiver.
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = readWaitTenths == 0 ? 1 : 0;
  t.c_cc[VTIME] = readWaitTenths;
  if (::cfsetispeed(&t, B115200) != 0 || ::cfsetospeed(&t, B115200) != 0) return false;
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace kyt::platform
