#include "platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/system_calls.h"

namespace kyt::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t gWriteFd = -1;

void OnSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  if (gWriteFd >= 0) (void)!::write(gWriteFd, &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  int fds[2];
  if (!MakeCloseOnExecPipe(fds, true)) return;
  waitable_ = fds[0];
  write_ = fds[1];
  gWriteFd = write_;
  struct sigaction action {};
  action.sa_handler = OnSignal;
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
  return waitable_ >= 0 && ::read(static_cast<int>(waitable_), &byte, 1) == 1 ? byte : 0;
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
