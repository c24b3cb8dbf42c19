// The platform's wait over several waitables, on pipes: what woke, by
// index, and what never wakes it; the stop signals it waits on.
#include "platform/waiter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/stop_signals.h"

namespace kyt::platform {
namespace {

class WaiterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void CloseWriteEnd() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

  int fds_[2] = {-1, -1};
  Waiter waiter_;
};

TEST_F(WaiterTest, TellsByIndexWhatWokeAndWhy) {
  const std::size_t nothing = waiter_.Add(kNoWaitable, true, true);
  const std::size_t reader = waiter_.Add(fds_[0], true);
  const std::size_t writer = waiter_.Add(fds_[1], false, true);
  const std::size_t askedNothing = waiter_.Add(fds_[0], false, false);
  ASSERT_EQ(waiter_.Wait(1000), 1);  // room to write, nothing to read yet
  EXPECT_FALSE(waiter_.Woke(nothing));
  EXPECT_FALSE(waiter_.Woke(reader));
  EXPECT_TRUE(waiter_.Writable(writer));
  EXPECT_FALSE(waiter_.ReadableOrGone(writer));
  EXPECT_FALSE(waiter_.Woke(askedNothing));

  ASSERT_EQ(::write(fds_[1], "x", 1), 1);
  ASSERT_EQ(waiter_.Wait(1000), 2);
  EXPECT_TRUE(waiter_.ReadableOrGone(reader));
  EXPECT_FALSE(waiter_.Writable(reader));
  EXPECT_FALSE(waiter_.Woke(askedNothing));
}

TEST_F(WaiterTest, TimesOutWhenNothingIsReady) {
  waiter_.Add(fds_[0], true);
  waiter_.Add(kNoWaitable, true);
  EXPECT_EQ(waiter_.Wait(20), 0);
  EXPECT_FALSE(waiter_.Woke(0));
}

TEST_F(WaiterTest, AFarEndGoneWakesTheReaderWithNothingToRead) {
  const std::size_t reader = waiter_.Add(fds_[0], true);
  CloseWriteEnd();
  ASSERT_EQ(waiter_.Wait(1000), 1);
  EXPECT_TRUE(waiter_.ReadableOrGone(reader));
  EXPECT_TRUE(waiter_.HungUp(reader));
  EXPECT_FALSE(waiter_.Failed(reader));
}

// A line that is not read (a device that stopped listening) still learns
// that its far end went.
TEST_F(WaiterTest, AHangUpWakesAnEntryThatAskedForNothing) {
  const std::size_t deaf = waiter_.Add(fds_[0], false, false);
  EXPECT_EQ(waiter_.Wait(20), 0);
  CloseWriteEnd();
  ASSERT_EQ(waiter_.Wait(1000), 1);
  EXPECT_TRUE(waiter_.HungUp(deaf));
  EXPECT_FALSE(waiter_.Writable(deaf));
}

TEST_F(WaiterTest, ADescriptorThatIsNoLongerThereHasFailed) {
  const int closed = ::dup(fds_[0]);
  ASSERT_GE(closed, 0);
  ::close(closed);
  const std::size_t gone = waiter_.Add(closed, true);
  const std::size_t reader = waiter_.Add(fds_[0], true);
  ASSERT_EQ(waiter_.Wait(1000), 1);
  EXPECT_TRUE(waiter_.Failed(gone));
  EXPECT_FALSE(waiter_.HungUp(gone));
  EXPECT_FALSE(waiter_.Woke(reader));
}

TEST_F(WaiterTest, ClearStartsAFreshSet) {
  ASSERT_EQ(::write(fds_[1], "x", 1), 1);
  waiter_.Add(fds_[0], true);
  ASSERT_EQ(waiter_.Wait(1000), 1);
  waiter_.Clear();
  const std::size_t only = waiter_.Add(kNoWaitable, true);
  EXPECT_EQ(only, 0u);
  EXPECT_EQ(waiter_.Wait(20), 0);
  EXPECT_FALSE(waiter_.Woke(only));
}

// Each signal caught wakes the wait and is pending until Take returns it,
// in the order they came.
TEST(StopSignals, EachCaughtSignalWakesTheWaitAndIsPendingUntilTaken) {
  StopSignals stop;
  ASSERT_NE(stop.waitable(), kNoWaitable);
  Waiter waiter;
  const std::size_t signals = waiter.Add(stop.waitable(), true);
  EXPECT_FALSE(stop.Pending());
  EXPECT_EQ(waiter.Wait(0), 0);
  EXPECT_EQ(stop.Take(), 0);

  ASSERT_EQ(::raise(SIGHUP), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(stop.Pending());
  ASSERT_EQ(waiter.Wait(0), 1);
  EXPECT_TRUE(waiter.ReadableOrGone(signals));
  EXPECT_EQ(stop.Take(), SIGHUP);
  EXPECT_TRUE(stop.Pending());
  EXPECT_EQ(stop.Take(), SIGINT);
  EXPECT_FALSE(stop.Pending());
  EXPECT_EQ(waiter.Wait(0), 0);
  EXPECT_EQ(stop.Take(), 0);
}

}  // namespace
}  // namespace kyt::platform
