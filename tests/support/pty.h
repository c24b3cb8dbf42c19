// Pseudo-terminals and bounded waits for tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kyt::test {

// The master side of a new pseudo-terminal; the slave is opened by the code
// under test through slavePath.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) == 0) slavePath_ = name;
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] bool ok() const { return master_ >= 0 && !slavePath_.empty(); }
  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] const std::string& slavePath() const { return slavePath_; }

  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // The device hangs up: at once when `afterMs` is negative, else after
  // `afterMs` on a thread of its own, which the caller joins.
  [[nodiscard]] std::thread HangUpAfter(int afterMs) {
    if (afterMs < 0) {
      CloseMaster();
      return {};
    }
    return std::thread([this, afterMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
      CloseMaster();
    });
  }

  // Writes all of `bytes` as the device would send them. While the line is
  // full, calls `pump` (to let the reader run in this thread) or waits for
  // room. Gives up after `timeoutMs`.
  bool WriteAll(const std::vector<uint8_t>& bytes, const std::function<void()>& pump = {},
                int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return false;
        if (pump) {
          pump();
        } else {
          pollfd p{master_, POLLOUT, 0};
          ::poll(&p, 1, 100);
        }
        continue;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads what the slave side wrote until `count` bytes came or `timeoutMs`
  // passed.
  std::vector<uint8_t> Read(std::size_t count, int timeoutMs) {
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      uint8_t buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

// The number of the pseudo-terminal /dev/pts/N, or -1.
inline int PtyNumber(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || path.compare(0, slash + 1, "/dev/pts/") != 0) return -1;
  return std::atoi(path.c_str() + slash + 1);
}

// Opens pseudo-terminals into `held` until the next one made would be
// `path` again (the kernel gives the lowest free number); false when that
// number is taken or no longer the lowest after a few tries.
inline bool MakePathNextPty(const std::string& path, std::vector<std::unique_ptr<Pty>>* held) {
  const int wanted = PtyNumber(path);
  for (int attempt = 0; attempt < 50 && wanted >= 0; ++attempt) {
    for (;;) {
      auto pty = std::make_unique<Pty>();
      if (!pty->ok()) return false;
      const int n = PtyNumber(pty->slavePath());
      if (n == wanted) return true;  // closed here: free for the next one made
      if (n > wanted) break;
      held->push_back(std::move(pty));
    }
    held->clear();
    ::poll(nullptr, 0, 100);
  }
  return false;
}

}  // namespace kyt::test
