#include "platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/posix/system_calls.h"

namespace kyt::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t gWriteFd = -1;
// How many signals the handler caught: counted before the byte is written,
// so never fewer than Take has read.
std::atomic<unsigned> gCaught{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the handler's count must be lock-free");

void OnSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  if (gWriteFd >= 0) {
    gCaught.fetch_add(1, std::memory_order_relaxed);
    (void)!::write(gWriteFd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  int fds[2];
  if (!MakeCloseOnExecPipe(fds, true)) return;
  waitable_ = fds[0];
  write_ = fds[1];
  gCaught.store(0, std::memory_order_relaxed);
  gWriteFd = write_;
  // No SA_RESTART: a blocking read that a signal interrupts returns.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

StopSignals::~StopSignals() {
  if (waitable_ < 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
  gWriteFd = -1;
  ::close(static_cast<int>(waitable_));
  ::close(write_);
}

int StopSignals::Take() {
  unsigned char byte = 0;
  if (waitable_ < 0 || ::read(static_cast<int>(waitable_), &byte, 1) != 1) return 0;
  ++taken_;
  return byte;
}

bool StopSignals::Pending() const {
  // A byte the pipe had no room for stays pending: the loop then always
  // looks at the pipe, which is what it did without this.
  return gCaught.load(std::memory_order_relaxed) != taken_;
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace kyt::platform
