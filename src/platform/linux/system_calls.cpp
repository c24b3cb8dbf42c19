/*
 * Creates pipes with their flags set atomically, so no concurrent fork and exec inherits them.
 */
#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <unistd.h>

namespace kyt::platform {

bool MakeCloseOnExecPipe(int fds[2], bool nonBlocking) {
  return ::pipe2(fds, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) == 0;
}

}  // namespace kyt::platform
