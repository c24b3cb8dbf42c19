// Starts the firmware fetch on Windows: CreateProcessW, no shell, no window.
#pragma once

#include <string>
#include <vector>

#include "common/views.h"

namespace kyt {

class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  // `program` is looked up in the folders of PATH only (never the current
  // folder, which holds downloaded files), with ".exe" added.
  bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment) override;
};

// The command line that gives a C runtime's argv exactly `args` back.
[[nodiscard]] std::wstring QuoteCommandLine(const std::vector<std::wstring>& args);

}  // namespace kyt
