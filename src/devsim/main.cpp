// kyt-devsim: a KYT device on a pseudo-terminal. See docs/DEVSIM.md.
#include <cstdio>
#include <optional>

#include "devsim/options.h"
#include "devsim/runner.h"
#include "platform/process.h"
#include "platform/system_clock.h"

int main(int argc, char** argv) {
  int status = 0;
  std::optional<kyt::devsim::Config> cfg = kyt::devsim::ParseArgs(argc, argv, &status);
  if (!cfg) return status;
  // An emulated device started by a front end ends with it, however it
  // ends (a kill, a crash): SIGTERM, as if stopped in order. A parent gone
  // before this took effect is seen at once.
  if (cfg->parentPid > 0) {
    (void)kyt::platform::EndWithParent();
    const auto parent = static_cast<int>(cfg->parentPid);
    if (const int actual = kyt::platform::ParentProcessId(); actual != parent) {
      // A process that lives but did not start this one is a mistake on
      // the command line; one that has ended was the parent.
      if (kyt::platform::ProcessLives(parent)) {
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
  const kyt::platform::SystemClock clock;
  kyt::devsim::Runner runner(std::move(*cfg), clock);
  return runner.Run();
}
