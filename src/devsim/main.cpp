// kyt-devsim: a KYT device on a pseudo-terminal. See docs/DEVSIM.md.
#include <optional>

#include "devsim/options.h"
#include "devsim/runner.h"

int main(int argc, char** argv) {
  int status = 0;
  std::optional<kyt::devsim::Config> cfg = kyt::devsim::ParseArgs(argc, argv, &status);
  if (!cfg) return status;
  kyt::devsim::Runner runner(std::move(*cfg));
  return runner.Run();
}
