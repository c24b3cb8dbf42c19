// The firmware list as the catalogue fills it; the window implements it
// with widgets, tests with recording fakes.
#pragma once

#include <string>
#include <vector>

namespace kyt {

// The firmware list. Changes made through this interface never count as the
// user's choice.
class FirmwareListView {
 public:
  virtual ~FirmwareListView() = default;
  virtual void SetFirmwareItems(const std::vector<std::string>& names) = 0;
  virtual void SelectFirmware(int index) = 0;
};

}  // namespace kyt
