/*
 * Turns off the driver's wait at close by reading its settings, changing only closing_wait and
 * writing them back.
 */
#include "platform/posix/serial_driver.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace kyt::platform {

bool StopClosingWait(int fd) {
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
  serial.closing_wait = ASYNC_CLOSING_WAIT_NONE;
  return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

}  // namespace kyt::platform
