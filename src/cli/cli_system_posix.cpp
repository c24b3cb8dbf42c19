/*
 * Gives the POSIX answers on port names and terminals: device nodes live under /dev, and process
 * set-up has nothing to do.
 */
#include "cli/cli_system.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kyt::cli {

const char* const kDevicePortPattern = "ttyACM<n>";
const char* const kPortExample = "/dev/ttyACM0 or ttyACM0";

void SetUpProcess(int*, char***) {}

bool IsLiveTerminal(std::FILE* stream) {
  // A terminal that is "dumb" or has no TERM cannot be counted on to redraw a line.
  const char* term = std::getenv("TERM");
  return ::isatty(::fileno(stream)) == 1 && term != nullptr && std::strcmp(term, "dumb") != 0;
}

std::string PortPath(std::string_view port) {
  // Any slash marks a path, kept unchanged.
  if (port.find('/') != std::string_view::npos) return std::string(port);
  return "/dev/" + std::string(port);
}

std::string PortShortName(const std::string& port) {
  // "ttyACM0", "pts/3": the node under /dev; any other path as it is.
  return port.starts_with("/dev/") ? port.substr(5) : port;
}

}  // namespace kyt::cli
