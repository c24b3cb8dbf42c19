// kyt-devsim: a KYT device on a pseudo-terminal. See docs/DEVSIM.md.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
    const auto parent = static_cast<pid_t>(cfg->parentPid);
    if (const pid_t actual = ::getppid(); actual != parent) {
      // A process that lives but did not start this one is a mistake on
      // the command line; one that has ended was the parent.
      if (::kill(parent, 0) == 0 || errno == EPERM) {
        std::fprintf(stderr,
                     "kyt-devsim: --parent %d: process %d did not start kyt-devsim (process %d did)\n"
                     "Try 'kyt-devsim --help'.\n",
                     static_cast<int>(parent), static_cast<int>(parent), static_cast<int>(actual));
        return kyt::devsim::EXIT_USAGE;
      }
      std::fprintf(stderr, "kyt-devsim: process %d, which started kyt-devsim, has already ended\n",
                   static_cast<int>(parent));
      return kyt::devsim::EXIT_INCOMPLETE;
    }
  }
  kyt::devsim::Runner runner(std::move(*cfg));
  return runner.Run();
}
