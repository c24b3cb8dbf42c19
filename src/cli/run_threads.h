// Several devices at once, each on a thread of its own: the thread serves
// its run as a lone device is served (its port's bounded read, or the wait
// over that port alone) until the run ends, and the loop that made it
// watches only stop signals and, for a station, plug-ins. What the runs
// share is theirs to guard: the console prints under its lock, the record
// appends a line under its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "cli/device_run.h"

namespace kyt::cli {

class RunThreads {
 public:
  // The runs' threads read `clock` (it outlives them).
  explicit RunThreads(const Clock& clock) : clock_(clock) {}
  // Waits for every thread: interrupt the runs first to end them soon.
  ~RunThreads();
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;

  // Serves `run`, started already, on a thread of its own until it ends.
  // The run (it outlives the thread) is the thread's alone from here until
  // TakeFinished hands it back.
  void Serve(DeviceRun& run);
  // Asks every working run to end as interrupted by `signal`; each does
  // within a pass of its wait (at most kPass).
  void Interrupt(int signal);
  // The runs that ended since the last call, their threads done with them.
  [[nodiscard]] std::vector<DeviceRun*> TakeFinished();
  // How many runs are still being served.
  [[nodiscard]] std::size_t working() const { return slots_.size(); }

  // The longest a run's thread waits before it looks for an interruption:
  // long enough for its port's bounded read (twice kReadWithin).
  static constexpr Duration kPass = std::chrono::milliseconds(200);

 private:
  struct Slot {
    DeviceRun* run = nullptr;
    std::atomic<int> interrupt{0};  // the signal to end the run with, 0 for none
    std::atomic<bool> done{false};  // the thread is done with the run
    std::thread thread;
  };
  static void ServeRun(Slot& slot, const Clock& clock);

  const Clock& clock_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace kyt::cli
