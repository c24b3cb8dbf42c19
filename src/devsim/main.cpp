// kyt-devsim: a KYT device on a pseudo-terminal. See docs/DEVSIM.md.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <optional>

#include "devsim/options.h"
#include "devsim/runner.h"

int main(int argc, char** argv) {
  int status = 0;
  std::optional<kyt::devsim::Config> cfg = kyt::devsim::ParseArgs(argc, argv, &status);
  if (!cfg) return status;
  // An emulated device started by a front end ends with it, however it
  // ends (a kill, a crash): SIGTERM, as if stopped in order. A parent gone
  // before this took effect is seen at once.
  if (cfg->parentPid > 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != static_cast<pid_t>(cfg->parentPid)) return kyt::devsim::EXIT_INCOMPLETE;
  }
  kyt::devsim::Runner runner(std::move(*cfg));
  return runner.Run();
}
