/*
 * No process setup is needed here; a stream is live only on a terminal whose TERM is set and not
 * "dumb".
 */
#include "platform/console.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kyt::platform {

void SetUpProcess(int*, char***) {}

bool IsLiveTerminal(std::FILE* stream) {
  const char* term = std::getenv("TERM");
  return ::isatty(::fileno(stream)) == 1 && term != nullptr && std::strcmp(term, "dumb") != 0;
}

}  // namespace kyt::platform
