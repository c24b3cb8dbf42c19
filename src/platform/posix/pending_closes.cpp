#include "platform/pending_closes.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/handed_close.h"

namespace kyt::platform {

struct PendingCloses::State {
  struct Close {
    int fd = -1;
    bool begun = false;  // its thread is at its close, or past it
    bool done = false;   // the close returned
  };

  std::mutex mutex;
  std::condition_variable changed;  // a close begun or done
  std::vector<std::shared_ptr<Close>> closes;
};

namespace {

// How long the end waits at most for the handed closes to be under way.
constexpr std::chrono::seconds kEndWaitsAtMost{1};

// The program's PendingCloses: the one made last of those alive.
std::mutex gCurrentMutex;
std::shared_ptr<PendingCloses::State> gCurrent;

// Whether `close` no longer needs the end to wait: done, or under way in
// the system. A thread can tell only that it is at its close, not that it
// has entered it; the system's close takes the descriptor out of the
// process's table first, and only then waits for the driver. Once out, the
// descriptor is no longer the process's end to close, and the wait, made by
// the closing thread, is cut short when the process ends. A number taken
// again meanwhile by another open only makes the end wait its whole bound.
bool UnderWay(const PendingCloses::State::Close& close) {
  return close.done || (close.begun && ::fcntl(close.fd, F_GETFD) < 0 && errno == EBADF);
}

}  // namespace

PendingCloses::PendingCloses() : s_(std::make_shared<State>()) {
  const std::lock_guard<std::mutex> lock(gCurrentMutex);
  before_ = gCurrent;
  gCurrent = s_;
}

PendingCloses::~PendingCloses() {
  {
    const std::lock_guard<std::mutex> lock(gCurrentMutex);
    gCurrent = before_;
  }
  // Nothing is handed here any more. A thread slow to start is waited for
  // on the condition; once at its close, it is in the system's close almost
  // at once, and the table is looked at again each millisecond until then.
  const auto until = std::chrono::steady_clock::now() + kEndWaitsAtMost;
  std::unique_lock<std::mutex> lock(s_->mutex);
  const auto allUnderWay = [this] {
    for (const auto& close : s_->closes) {
      if (!UnderWay(*close)) return false;
    }
    return true;
  };
  while (!allUnderWay() && std::chrono::steady_clock::now() < until) {
    const bool allBegun = std::all_of(s_->closes.begin(), s_->closes.end(),
                                      [](const auto& c) { return c->begun; });
    if (allBegun) {
      (void)s_->changed.wait_for(lock, std::chrono::milliseconds(1));
    } else {
      (void)s_->changed.wait_until(lock, until);
    }
  }
}

bool HandClose(int fd, int (*close)(int)) {
  std::shared_ptr<PendingCloses::State> state;
  {
    const std::lock_guard<std::mutex> lock(gCurrentMutex);
    state = gCurrent;
  }
  if (!state) return false;
  auto handed = std::make_shared<PendingCloses::State::Close>();
  handed->fd = fd;
  {
    const std::lock_guard<std::mutex> lock(state->mutex);
    std::erase_if(state->closes, [](const auto& c) { return c->done; });
    state->closes.push_back(handed);
  }
  try {
    // The thread keeps the state alive: it may outlive the PendingCloses.
    std::thread([state, handed, close] {
      {
        const std::lock_guard<std::mutex> lock(state->mutex);
        handed->begun = true;
      }
      state->changed.notify_all();
      (void)close(handed->fd);
      {
        const std::lock_guard<std::mutex> lock(state->mutex);
        handed->done = true;
      }
      state->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    const std::lock_guard<std::mutex> lock(state->mutex);
    std::erase(state->closes, handed);
    return false;
  }
  return true;
}

}  // namespace kyt::platform
