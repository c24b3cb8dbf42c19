// What the main dialog is given from outside: the services that tests replace
// with fakes. The dialog builds the program's logic (log, loader, catalogue)
// around them and around its own widgets.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/event_log.h"
#include "common/views.h"

namespace kyt {

// The process's current directory; nullopt when it cannot be read (for
// example because it was removed).
[[nodiscard]] std::optional<std::string> ReadCurrentDirectory();

struct AppContext {
  // Stamps of the log lines.
  const Clock* clock = nullptr;
  // Starts the firmware fetch.
  ProcessLauncher* launcher = nullptr;
  // Asked once during start-up for the working directory, below which the
  // firmware folder lies.
  std::function<std::optional<std::string>()> readWorkDir = ReadCurrentDirectory;
  // The serial port source and link join here when port discovery and the
  // upgrade are built.
};

}  // namespace kyt
