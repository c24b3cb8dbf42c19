// Recording fakes of the interfaces the upgrade procedure is given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_log.h"
#include "support/recording_log.h"
#include "common/views.h"
#include "serial/serial_link.h"

namespace kyt::test {

// Both fakes keep what they are told in public fields, which a test sets beforehand or reads
// afterwards. Nothing is checked or clamped: a position above the maximum is stored as given.
class FakeProgress final : public ProgressView {
 public:
  void SetProgressRange(uint32_t maximum) override {
    this->maximum = maximum;
    // Counts repeated calls with the same maximum too; setting the range leaves the position as it
    // was.
    ++rangeSets;
  }
  void SetProgressPosition(uint32_t position) override { this->position = position; }
  [[nodiscard]] uint32_t ProgressMaximum() const override { return maximum; }

  uint32_t maximum = 100;
  uint32_t position = 0;
  int rangeSets = 0;
};

// Records every frame written. Can refuse to open (with a reason) and refuse
// writes.
class RecordingLink final : public SerialLink {
 public:
  bool Open(const std::string& portName, std::string* error) override {
    // Recorded before the refusal check, so refused attempts are listed too.
    openedPorts.push_back(portName);
    if (refuseOpen) {
      if (error) *error = refuseReason;
      return false;
    }
    open = true;
    return true;
  }
  void Close() override { open = false; }
  [[nodiscard]] bool IsOpen() const override { return open; }
  bool Write(std::span<const uint8_t> bytes) override {
    // A refused write leaves no frame behind, so frames holds accepted writes only, and Close
    // keeps them.
    if (!open || refuseWrites) return false;
    frames.emplace_back(bytes.begin(), bytes.end());
    return true;
  }

  bool open = false;
  bool refuseOpen = false;
  bool refuseWrites = false;
  std::string refuseReason = "Permission denied";
  std::vector<std::string> openedPorts;
  std::vector<std::vector<uint8_t>> frames;
};

}  // namespace kyt::test
