#include "cli/run_threads.h"

#include <algorithm>

#include "cli/device_loop.h"

namespace kyt::cli {

RunThreads::~RunThreads() {
  for (auto& slot : slots_) {
    if (slot->thread.joinable()) slot->thread.join();
  }
}

void RunThreads::ServeRun(Slot& slot, const Clock& clock) {
  const std::unique_ptr<DeviceWaiter> waiter = MakeRunWaiter(clock);
  // ServeOnce takes the runs it serves as they are kept elsewhere; this one
  // is lent for the thread's life and never freed here.
  std::vector<std::unique_ptr<DeviceRun>> runs;
  runs.emplace_back(slot.run);
  while (!slot.run->finished()) {
    if (const int signal = slot.interrupt.load(std::memory_order_acquire); signal != 0) {
      slot.run->Interrupt(signal, clock.SteadyNow());
      break;
    }
    (void)waiter->ServeOnce(runs, kPass);
  }
  (void)runs.front().release();
  slot.done.store(true, std::memory_order_release);
}

void RunThreads::Serve(DeviceRun& run) {
  auto slot = std::make_unique<Slot>();
  slot->run = &run;
  if (run.finished()) {
    slot->done.store(true, std::memory_order_relaxed);
  } else {
    Slot& s = *slot;
    s.thread = std::thread([&s, &clock = clock_] { ServeRun(s, clock); });
  }
  slots_.push_back(std::move(slot));
}

void RunThreads::Interrupt(int signal) {
  for (auto& slot : slots_) slot->interrupt.store(signal, std::memory_order_release);
}

std::vector<DeviceRun*> RunThreads::TakeFinished() {
  std::vector<DeviceRun*> finished;
  for (auto it = slots_.begin(); it != slots_.end();) {
    Slot& slot = **it;
    if (!slot.done.load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    if (slot.thread.joinable()) slot.thread.join();
    finished.push_back(slot.run);
    it = slots_.erase(it);
  }
  return finished;
}

}  // namespace kyt::cli
