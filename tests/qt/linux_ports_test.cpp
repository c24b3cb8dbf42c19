/*
 * Checks which device actions make HotplugMonitor emit portsChanged. Actions are posted to a test
 * source while the Qt event loop is run by hand, and a local counter records the signals, so the
 * loop must run before a count is read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>

#include "app/hotplug_monitor.h"
#include "support/pipe_events.h"

namespace kyt {
namespace {

// Runs the event loop until `done` or a bound of two seconds.
template <typename Pred>
bool SpinUntil(Pred done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(HotplugMonitor, EachAddOrRemoveStartsExactlyOneRun) {
  test::PipeEvents source;
  HotplugMonitor monitor(source);
  int runs = 0;
  QObject::connect(&monitor, &HotplugMonitor::portsChanged, [&] { ++runs; });

  ASSERT_TRUE(source.Post("add"));
  ASSERT_TRUE(SpinUntil([&] { return runs == 1; }));
  // These two must add nothing. If one counted, the wait for 2 could still succeed, but the later
  // drain would bring a third.
  ASSERT_TRUE(source.Post("change"));
  ASSERT_TRUE(source.Post("bind"));
  ASSERT_TRUE(source.Post("remove"));
  ASSERT_TRUE(SpinUntil([&] { return runs == 2; }));
  // Drain anything still queued, then check nothing more came.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(runs, 2);
}

TEST(HotplugMonitor, SourceWithoutDescriptorNeverFires) {
  struct NoSource : DeviceEventSource {
    int fd() const override { return -1; }
    // Offers an action that would count, so zero runs cannot come from an empty source.
    std::optional<std::string> ReadAction() override { return "add"; }
  } source;
  HotplugMonitor monitor(source);
  int runs = 0;
  QObject::connect(&monitor, &HotplugMonitor::portsChanged, [&] { ++runs; });
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace kyt
