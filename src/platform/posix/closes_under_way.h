// Closes handed to threads, which the program's end waits for: see LetGo
// in serial_port.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/serial_driver.h"

namespace kyt::platform {

// The program's end cuts a close short only where the close is under way:
// a close still to begin when the program ends is made by the end itself,
// which then waits the driver's whole closing_wait. So the end waits,
// briefly, until every close handed to a thread sleeps in the system
// (ClosesUnderWay), and no longer.
class ClosesUnderWay {
 public:
  struct Close {
    std::atomic<int> thread{0};  // the closing thread's id, once it runs
    std::atomic<bool> done{false};
  };

  std::shared_ptr<Close> Add() {
    auto close = std::make_shared<Close>();
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(closes_, [](const auto& c) { return c->done.load(); });
    closes_.push_back(close);
    return close;
  }

  ~ClosesUnderWay() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until && !AllUnderWay()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  bool AllUnderWay() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : closes_) {
      if (!c->done.load() && !ThreadSleeps(c->thread.load())) return false;
    }
    return true;
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Close>> closes_;
};

}  // namespace kyt::platform
