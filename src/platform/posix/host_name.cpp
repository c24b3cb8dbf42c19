#include "platform/host_name.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace kyt::platform {

std::string HostName() {
#ifdef HOST_NAME_MAX
  char name[HOST_NAME_MAX + 2] = {};
#else
  char name[256] = {};
#endif
  // The name may come without its terminator when it fills the buffer.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return std::string(name, ::strnlen(name, sizeof name - 1));
}

}  // namespace kyt::platform
