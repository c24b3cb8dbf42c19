// What the main dialog is given from outside: the services that tests replace
// with fakes. The dialog builds the program's logic (log, loader, catalogue)
// around them and around its own widgets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/event_log.h"
#include "firmware/process_launcher.h"
#include "protocol/host_run.h"
#include "serial/hotplug.h"
#include "serial/port_discovery.h"

namespace kyt {

// The process's current directory; nullopt when it cannot be read (for
// example because it was removed).
[[nodiscard]] std::optional<std::string> ReadCurrentDirectory();

// Everything it refers to must outlive the dialog.
struct AppContext {
  // Stamps of the log lines.
  const Clock& clock;
  // Starts the firmware fetch.
  ProcessLauncher& launcher;
  // The system's serial ports.
  PortSource& ports;
  // Device plug and unplug events, each of which starts a port discovery
  // run; null for none.
  DeviceEventSource* deviceEvents = nullptr;
  // Asked once during start-up for the working directory, below which the
  // firmware folder lies.
  std::function<std::optional<std::string>()> readWorkDir = ReadCurrentDirectory;
  // How long a transfer may go without a valid frame before the user is
  // told that the device does not answer.
  int64_t stallLimitMs = kSilenceToTell.count();
  // --record FILE: each upgrade that ends appends its line there; empty for
  // no record.
  std::string recordPath = {};
  // The language of the log lines and boxes (the window's captions follow
  // the translation installed with it, app_language.h).
  Language language = kOwnLanguage;
};

}  // namespace kyt
