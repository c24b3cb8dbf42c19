// A process launcher that starts nothing: it records each start, and the
// test ends the "program" when it likes, with the outcome it likes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "firmware/process_launcher.h"

namespace kyt::test {

class FakeLauncher final : public ProcessLauncher {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    Done done;
    bool finished = false;
  };

  void Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, Done done) override {
    calls.push_back({program, args, environment, std::move(done)});
    if (onStart) onStart(calls.back());
  }

  // Ends call `i` as a program that exited with `exitCode` and wrote `output`
  // and `errorOutput`.
  void Exit(std::size_t i, int exitCode, std::string output = {}, std::string errorOutput = {}) {
    ProcessOutcome o;
    o.started = true;
    o.exited = true;
    o.exitCode = exitCode;
    o.output = std::move(output);
    o.errorOutput = std::move(errorOutput);
    Finish(i, o);
  }
  void Finish(std::size_t i, const ProcessOutcome& outcome) {
    Call& c = calls.at(i);
    if (c.finished) return;
    c.finished = true;
    // A copy: the callback may start the next program, which grows `calls`.
    Done done = c.done;
    if (done) done(outcome);
  }

  std::vector<Call> calls;
  // Called at every start, e.g. to count the log's rows then.
  std::function<void(const Call&)> onStart;
};

}  // namespace kyt::test
