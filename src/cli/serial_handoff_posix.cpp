// On Linux the serial commands run in kytflash-serial beside kytflash, in
// this process's place, so that the firmware commands load no Qt.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli_common.h"
#include "cli/serial_commands.h"
#include "common/json_text.h"

namespace kyt::cli {

int RunSerialCommand(char** given, int, char**) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::fprintf(stderr, "kytflash: cannot find its own folder: %s\n", std::strerror(errno));
    return kExitUsage;
  }
  std::string path(self, static_cast<std::size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "kytflash-serial";
  ::execv(path.c_str(), given);
  std::fprintf(stderr, "kytflash: cannot run %s: %s (kytflash is installed incompletely)\n",
               PlainText(path).c_str(), std::strerror(errno));
  return kExitIncomplete;
}

}  // namespace kyt::cli
