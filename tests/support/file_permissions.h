// Runs a check as the file permissions see an ordinary user: on a thread of
// its own whose effective capabilities lack CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH, so that root too is refused a folder it may not read
// (capabilities are per thread on Linux; the rest of the test keeps them).
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace kyt::test {

// False when the thread could not give the capabilities up; `check` then
// did not run.
inline bool RunAsPermissionsSay(const std::function<void()>& check) {
  bool ran = false;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, data) != 0) return;
    check();
    ran = true;
  }).join();
  return ran;
}

}  // namespace kyt::test
