// Whether a thread of this process sleeps in the system: what the
// program's end waits for before it leaves a serial port's close, handed to
// a thread of its own, to finish without it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/posix/serial_driver.h"

namespace kyt::platform {
namespace {

// Polls `done` for up to 5 s.
template <typename F>
bool Within5s(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ThreadSleeps, OnlyAThreadWaitingInTheSystemSleeps) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<int> readerId{0};
  std::thread reader([&] {
    // A name that reads like the state field does not fool the look.
    (void)::pthread_setname_np(::pthread_self(), "x) R (y");
    readerId = CurrentThreadId();
    char c = 0;
    (void)!::read(fds[0], &c, 1);
  });
  std::atomic<bool> stop{false};
  std::atomic<int> spinnerId{0};
  std::thread spinner([&] {
    spinnerId = CurrentThreadId();
    while (!stop) {
    }
  });

  EXPECT_TRUE(Within5s([&] { return readerId != 0 && ThreadSleeps(readerId); }));
  ASSERT_TRUE(Within5s([&] { return spinnerId != 0; }));
  EXPECT_FALSE(ThreadSleeps(spinnerId));  // running, or ready to: never asleep
  EXPECT_NE(readerId.load(), spinnerId.load());
  EXPECT_NE(readerId.load(), CurrentThreadId());

  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  reader.join();
  stop = true;
  spinner.join();
  EXPECT_FALSE(ThreadSleeps(readerId));  // ended
  EXPECT_FALSE(ThreadSleeps(0));
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace kyt::platform
