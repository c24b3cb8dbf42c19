// Lock files that serial terminals (minicom, cu, picocom and others) leave in
// /run/lock while they hold a port: LCK..NAME, holding the holder's process
// id as ten ASCII digits and a newline, or in older programs as a binary
// int. kytflash honours them; it leaves none of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kyt::platform {

// The process that holds a port through a lock file.
struct PortLockHolder {
  long pid = 0;
  std::string program;   // its name (/proc/PID/comm); empty when unknown
  std::string lockFile;  // the lock file's path
};

// Where serial programs put their lock files (/var/lock is the same folder
// on most systems; both are looked at).
[[nodiscard]] std::vector<std::string> DefaultLockFolders();

// The living process, other than this one and the one that started it,
// whose lock file in one of `folders` names the port at `devicePath`;
// nullopt when there is none. The port is looked for under the names other
// programs give it: the node under /dev with '/' as '_' (LCK..ttyACM0,
// LCK..pts_3), its last part (LCK..3), also through a symbolic link. A lock
// file whose process has ended, or that holds no process id, is stale and
// ignored.
[[nodiscard]] std::optional<PortLockHolder> FindPortLock(const std::string& devicePath,
                                                         const std::vector<std::string>& folders);

// The name the system keeps for process `pid` (/proc/PID/comm on Linux);
// empty when unknown. The system's own (linux/port_holders.cpp).
[[nodiscard]] std::string ProgramNameOf(long pid);

}  // namespace kyt::platform
