// What the dialog logic asks of a user interface besides the log
// (base/event_log.h): the progress bar here, the port list
// (serial/port_list_view.h) and the firmware list
// (firmware/firmware_list_view.h) beside the code that fills them.
// The window implements these with widgets; kytflash with a terminal; tests
// with recording fakes.
#pragma once

#include <cstdint>

#include "firmware/firmware_list_view.h"
#include "serial/port_list_view.h"

namespace kyt {

// The progress bar. Range 0..maximum; the maximum is at least 1.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void SetProgressRange(uint32_t maximum) = 0;
  virtual void SetProgressPosition(uint32_t position) = 0;
  [[nodiscard]] virtual uint32_t ProgressMaximum() const = 0;
};

}  // namespace kyt
