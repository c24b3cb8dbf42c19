// What Linux offers a process beyond POSIX: its own executable's path in
// procfs, and a signal when its parent ends.
#include <signal.h>
#include <sys/prctl.h>

#include <filesystem>
#include <system_error>

#include "platform/process.h"

namespace kyt::platform {

std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

bool EndWithParent() { return ::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0; }

}  // namespace kyt::platform
