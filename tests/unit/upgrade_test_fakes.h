// Recording fakes of the interfaces the upgrade procedure is given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_log.h"
#include "common/views.h"
#include "serial/serial_link.h"

namespace kyt::test {

inline constexpr TimeOfDay kFixedTime{12, 34, 56, 789};
inline constexpr std::string_view kFixedStamp = "[12-34-56-789] ";

class FixedClock final : public Clock {
 public:
  [[nodiscard]] TimeOfDay Now() const override { return kFixedTime; }
};

// Keeps the rows as a list box would: a clear empties it.
class RecordingSink final : public LogSink {
 public:
  void AddLogRow(std::string_view line) override { rows.emplace_back(line); }
  void ClearLogRows() override {
    rows.clear();
    ++clears;
  }
  // The rows without their stamps; a row with another stamp is kept whole,
  // so a wrong stamp fails the comparison.
  [[nodiscard]] std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : rows) {
      out.push_back(r.starts_with(kFixedStamp) ? r.substr(kFixedStamp.size()) : r);
    }
    return out;
  }

  std::vector<std::string> rows;
  int clears = 0;
};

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

// Records every frame written. Can refuse to open (with a reason) and refuse
// writes.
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
  void Close() override { open = false; }
  [[nodiscard]] bool IsOpen() const override { return open; }
  bool Write(std::span<const uint8_t> bytes) override {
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
