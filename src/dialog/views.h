// What the core asks of a user interface besides the log (common/event_log.h).
// The window implements these with widgets; kytflash with a terminal; tests
// with recording fakes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyt {

// The progress bar. Range 0..maximum; the maximum is at least 1.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void SetProgressRange(uint32_t maximum) = 0;
  virtual void SetProgressPosition(uint32_t position) = 0;
  [[nodiscard]] virtual uint32_t ProgressMaximum() const = 0;
};

// The port list and the one error box.
class PortListView {
 public:
  virtual ~PortListView() = default;
  virtual void SetPortEntries(const std::vector<std::string>& entries) = 0;
  // An index without an entry leaves nothing selected.
  virtual void SelectPort(int index) = 0;
  // Modal: returns when the user has closed the box.
  virtual void ShowErrorBox(std::string_view text, std::string_view caption) = 0;
};

// The firmware list. Changes made through this interface never count as the
// user's choice.
class FirmwareListView {
 public:
  virtual ~FirmwareListView() = default;
  virtual void SetFirmwareItems(const std::vector<std::string>& names) = 0;
  virtual void SelectFirmware(int index) = 0;
};

}  // namespace kyt
