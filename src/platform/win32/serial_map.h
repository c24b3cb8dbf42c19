// The system's serial device map: HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
#pragma once

#include <string>
#include <vector>

namespace kyt::platform {

// One value of the map: the name of the port's device object (the value's
// name, e.g. "\Device\USBSER000") and the port's name (its data, e.g. "COM3").
struct SerialMapEntry {
  std::string deviceName;
  std::string portName;
};

// The map's values in the order the registry lists them, as UTF-8. The data
// is read as a string whatever its type; a value whose data is not text
// gives what its bytes spell, which the caller then refuses as a port name.
// No key (no serial port at all) gives an empty list.
[[nodiscard]] std::vector<SerialMapEntry> ReadSerialMap();

// The map's changes: the driver adds a port's value when a device arrives
// and removes it when the device is gone. The key above the map is watched,
// as the map itself is missing while no port exists.
class SerialMapWatch {
 public:
  SerialMapWatch();
  ~SerialMapWatch();
  SerialMapWatch(const SerialMapWatch&) = delete;
  SerialMapWatch& operator=(const SerialMapWatch&) = delete;

  // The event (a HANDLE) set at the next change, and set until Arm; null
  // when the key cannot be watched.
  [[nodiscard]] void* event() const { return armed_ ? event_ : nullptr; }
  // A change was reported: clears the event and watches for the next one.
  void Arm();

 private:
  void* key_ = nullptr;    // HKEY
  void* event_ = nullptr;  // HANDLE
  bool armed_ = false;
};

}  // namespace kyt::platform
