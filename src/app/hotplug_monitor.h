#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "serial/hotplug.h"

namespace kyt {

// Watches a DeviceEventSource from the event loop and emits portsChanged()
// once for every event that adds or removes a port.
class HotplugMonitor final : public QObject {
  Q_OBJECT
 public:
  // `source` must outlive the monitor; a source without a descriptor (-1)
  // makes a monitor that never fires.
  explicit HotplugMonitor(DeviceEventSource& source, QObject* parent = nullptr);

 signals:
  void portsChanged();

 private:
  void OnReadable();

  DeviceEventSource& source_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kyt
