// ProcessLauncher over QProcess::startDetached.
#pragma once

#include "common/views.h"

namespace kyt {

class QtProcessLauncher final : public ProcessLauncher {
 public:
  bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment) override;
};

}  // namespace kyt
