/*
 * Turns readiness of the source's descriptor into portsChanged(), reading one action per
 * activation.
 */
#include "app/hotplug_monitor.h"

namespace kyt {

HotplugMonitor::HotplugMonitor(DeviceEventSource& source, QObject* parent)
    : QObject(parent), source_(source) {
  if (source_.fd() < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(source_.fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &HotplugMonitor::OnReadable);
}

void HotplugMonitor::OnReadable() {
  const std::optional<std::string> action = source_.ReadAction();
  // A read that yields no action, or one that leaves the ports alone, emits nothing.
  if (action && IsPortListChange(*action)) emit portsChanged();
}

}  // namespace kyt
