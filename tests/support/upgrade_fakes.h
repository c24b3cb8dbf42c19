// Recording fakes of the interfaces the upgrade procedure is given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_log.h"
#include "support/recording_log.h"
#include "dialog/views.h"
#include "serial/serial_link.h"

namespace kyt::test {

class FakeProgress final : public ProgressView {
 public:
  void SetProgressRange(uint32_t maximum) override {
    this->maximum = maximum;
    ++rangeSets;
  }
  void SetProgressPosition(uint32_t position) override { this->position = position; }
  [[nodiscard]] uint32_t ProgressMaximum() const override { return maximum; }

  uint32_t maximum = 100;
  uint32_t position = 0;
  int rangeSets = 0;
};

// Records every frame written. Can refuse to open (with a reason), refuse
// writes, and lose its device in the middle of a write (the write then fails
// and the link is closed, as the serial adapter does when a device goes).
class RecordingLink final : public SerialLink {
 public:
  bool Open(const std::string& portName, std::string* error) override {
    openedPorts.push_back(portName);
    if (refuseOpen) {
      if (error) *error = refuseReason;
      return false;
    }
    open = true;
    return true;
  }
  void Close() override {
    open = false;
    ++closes;
  }
  [[nodiscard]] bool IsOpen() const override { return open; }
  bool Write(std::span<const uint8_t> bytes) override {
    ++writes;
    if (!open || refuseWrites) return false;
    if (vanishOnWrite == writes) {
      open = false;
      return false;
    }
    frames.emplace_back(bytes.begin(), bytes.end());
    return true;
  }

  // Every byte written since the last call, in order; the frames are
  // emptied.
  std::vector<uint8_t> TakeSent() {
    std::vector<uint8_t> sent;
    for (const auto& f : frames) sent.insert(sent.end(), f.begin(), f.end());
    frames.clear();
    return sent;
  }

  bool open = false;
  int closes = 0;
  int writes = 0;
  int vanishOnWrite = 0;  // the write during which the device goes, 0 for never
  bool refuseOpen = false;
  bool refuseWrites = false;
  std::string refuseReason = "Permission denied";
  std::vector<std::string> openedPorts;
  std::vector<std::vector<uint8_t>> frames;
};

}  // namespace kyt::test
