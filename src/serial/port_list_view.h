// The port list as the port discovery fills it; the window implements it
// with widgets, kytflash with a terminal, tests with recording fakes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kyt {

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

}  // namespace kyt
