// A process launcher that starts nothing and keeps every call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/views.h"

namespace kyt::test {

class RecordingLauncher final : public ProcessLauncher {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    int logRowsAtStart = -1;  // what logRows said at the call; -1 without it
  };
  bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment) override {
    calls.push_back({program, args, environment, logRows ? logRows() : -1});
    return result;
  }

  std::vector<Call> calls;
  bool result = true;            // what every call returns
  std::function<int()> logRows;  // optional: how many rows the log holds now
};

}  // namespace kyt::test
