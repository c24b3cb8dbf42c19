// ProcessLauncher over QProcess: the program runs in its own session (no
// terminal), its end is reported from the event loop.
#pragma once

#include <memory>
#include <vector>

#include "firmware/process_launcher.h"

class QProcess;

namespace kyt {

class QtProcessLauncher final : public ProcessLauncher {
 public:
  QtProcessLauncher();
  // Asks every program still running to end (SIGTERM) and waits a little
  // for it; `done` is not called for them.
  ~QtProcessLauncher() override;
  QtProcessLauncher(const QtProcessLauncher&) = delete;
  QtProcessLauncher& operator=(const QtProcessLauncher&) = delete;

  void Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, Done done) override;

  // Programs started and not yet reported.
  [[nodiscard]] std::size_t running() const { return running_.size(); }

 private:
  void Finish(QProcess* process, ProcessOutcome outcome, Done done);

  std::vector<QProcess*> running_;
};

}  // namespace kyt
