// The closes a serial port hands to the program's PendingCloses, and the
// program's end, which waits until each is under way in the system and no
// longer. A deaf device's port stands here as a TCP connection whose far end
// never reads, closed with SO_LINGER: its close waits in the system, as a
// port's waits for the driver's closing_wait.
#include "platform/pending_closes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/posix/handed_close.h"

namespace kyt::platform {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// A loopback connection whose far end takes nothing: the near end's queue is
// full, and its close lingers until the far end goes (or 60 s pass).
class DeafConnection {
 public:
  DeafConnection() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* at = reinterpret_cast<sockaddr*>(&address);
    if (listener < 0 || ::bind(listener, at, sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, at, &length) != 0) {
      if (listener >= 0) ::close(listener);
      return;
    }
    near_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (near_ >= 0 && ::connect(near_, at, sizeof address) == 0) {
      far_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(listener);
    if (far_ < 0) return;
    const int small = 4096;
    (void)::setsockopt(far_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    (void)::fcntl(near_, F_SETFL, O_NONBLOCK);
    const std::vector<char> bytes(65536, 'x');
    while (::write(near_, bytes.data(), bytes.size()) > 0) {
    }
    const linger wait{1, 60};
    deaf_ = ::setsockopt(near_, SOL_SOCKET, SO_LINGER, &wait, sizeof wait) == 0;
  }
  ~DeafConnection() {
    if (far_ >= 0) ::close(far_);  // ends a close still lingering
  }
  DeafConnection(const DeafConnection&) = delete;
  DeafConnection& operator=(const DeafConnection&) = delete;

  [[nodiscard]] bool deaf() const { return deaf_; }
  // The end whose close waits; the close's to close.
  [[nodiscard]] int near() const { return near_; }
  // The far end goes: a close still lingering returns.
  void Hear() {
    ::close(far_);
    far_ = -1;
  }

 private:
  int near_ = -1;
  int far_ = -1;
  bool deaf_ = false;
};

// What the closing thread did, seen by the test: a close slow to begin, as
// a thread is on a loaded machine.
std::atomic<int> gSlowBy{0};  // milliseconds
std::atomic<bool> gBegun{false};
std::atomic<bool> gReturned{false};

int SlowClose(int fd) {
  std::this_thread::sleep_for(std::chrono::milliseconds(gSlowBy.load()));
  gBegun = true;
  const int result = ::close(fd);
  gReturned = true;
  return result;
}

// Polls `done` for up to 10 s.
template <typename F>
bool Within10s(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class PendingClosesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gBegun = false;
    gReturned = false;
    ASSERT_TRUE(line_.deaf()) << "no loopback connection to stand for a deaf device";
  }
  DeafConnection line_;
};

// A close still to begin at the end would be made by the process's end,
// which waits the whole closing_wait: the end waits until it is under way,
// and not for it to finish.
TEST_F(PendingClosesTest, TheEndWaitsUntilAHandedCloseIsUnderWayAndNoLonger) {
  gSlowBy = 100;
  {
    PendingCloses closes;
    ASSERT_TRUE(HandClose(line_.near(), SlowClose));
  }  // the program's end
  EXPECT_TRUE(gBegun);
  EXPECT_FALSE(IsOpen(line_.near()));
  EXPECT_FALSE(gReturned) << "the close should still linger: the end waited for it to finish";
  line_.Hear();
  EXPECT_TRUE(Within10s([] { return gReturned.load(); }));
}

// The end's wait is bounded: a close that does not begin within 1 s is
// left to the process's end.
TEST_F(PendingClosesTest, TheEndWaitsForACloseSlowToBeginOneSecondAtMost) {
  gSlowBy = 3000;
  {
    PendingCloses closes;
    ASSERT_TRUE(HandClose(line_.near(), SlowClose));
  }
  EXPECT_FALSE(gBegun);
  EXPECT_TRUE(IsOpen(line_.near()));
  line_.Hear();
  EXPECT_TRUE(Within10s([] { return gReturned.load(); }));
}

// With none alive, nothing is handed: the port closes its descriptor itself.
// The one made last is the program's until it ends.
TEST_F(PendingClosesTest, OnlyALivingOneTakesACloseTheLastMadeFirst) {
  gSlowBy = 0;
  EXPECT_FALSE(HandClose(line_.near(), SlowClose));
  EXPECT_TRUE(IsOpen(line_.near()));
  auto outer = std::make_unique<PendingCloses>();
  { PendingCloses inner; }
  line_.Hear();  // this close need not linger
  ASSERT_TRUE(HandClose(line_.near(), SlowClose));
  EXPECT_TRUE(Within10s([] { return gReturned.load(); }));
  outer.reset();
  EXPECT_FALSE(IsOpen(line_.near()));
  const int fd = ::dup(STDERR_FILENO);
  EXPECT_FALSE(HandClose(fd, SlowClose));
  EXPECT_TRUE(IsOpen(fd));
  ::close(fd);
}

}  // namespace
}  // namespace kyt::platform
