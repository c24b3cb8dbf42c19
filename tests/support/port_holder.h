// A stand-in for another program that holds a serial port: a child process
// under a name of the test's choosing (ModemManager, minicom) that opens the
// port exclusively (TIOCEXCL and flock, as a terminal program or ModemManager
// would; or only one of the two, or neither) and keeps it until the test
// ends it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kyt::test {

class PortHolderProcess {
 public:
  enum class Hold {
    kExclusiveAndLocked,  // TIOCEXCL and flock
    kExclusive,           // TIOCEXCL only
    kOpen,                // open, nothing more
  };

  // Returns once the child holds `path` (ok()), or failed to (!ok()).
  PortHolderProcess(const std::string& path, const std::string& name,
                    Hold hold = Hold::kExclusiveAndLocked) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls from here: the test may run threads.
      ::close(ready[0]);
      ::close(release[1]);
      ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
      // Another program has none of the test's files (a pseudo-terminal's
      // master among them).
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1] && fd != release[0]) ::close(fd);
      }
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0) ::_exit(1);
      if (hold != Hold::kOpen && ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
      if (hold == Hold::kExclusiveAndLocked && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      const char yes = 'y';
      if (::write(ready[1], &yes, 1) != 1) ::_exit(1);
      // Until the test lets it go; then it lets the line go as a program
      // does: exclusive mode belongs to the terminal and would outlive
      // the close while the far end stays open.
      char got = 0;
      while (::read(release[0], &got, 1) < 0 && errno == EINTR) {
      }
      if (hold != Hold::kOpen) ::ioctl(fd, TIOCNXCL);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char got = 0;
    pollfd p{ready[0], POLLIN, 0};
    ok_ = pid_ > 0 && ::poll(&p, 1, 10'000) == 1 && ::read(ready[0], &got, 1) == 1 && got == 'y';
    ::close(ready[0]);
  }
  ~PortHolderProcess() { End(); }
  PortHolderProcess(const PortHolderProcess&) = delete;
  PortHolderProcess& operator=(const PortHolderProcess&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Ends the child, which lets the port go; the port is free once this
  // returns. A child that has not ended within 5 s is killed.
  void End() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ <= 0) return;
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !(ended = ::waitpid(pid_, &status, WNOHANG) == pid_); ++i) ::usleep(10'000);
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  int release_ = -1;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// Runs `what` in a child process as an ordinary user: as nobody when the
// test runs as root (root opens an exclusive line, and may signal any
// process), else as the test's own user. Its result (0-125) is the exit
// status; -1 when the child could not be made or did not become that user.
template <typename What>
int RunAsOrdinaryUser(What what) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        ::_exit(126);
      }
    }
    ::_exit(what());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 126) return -1;
  return WEXITSTATUS(status);
}

// The errno of an ordinary user's open of `path` (RunAsOrdinaryUser), 0
// when it opened.
inline int OrdinaryUsersOpenError(const std::string& path) {
  return RunAsOrdinaryUser([&path] {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd >= 0 ? 0 : errno;
  });
}

}  // namespace kyt::test
