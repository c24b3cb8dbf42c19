// Ctrl-C, Ctrl-Break and the console's closing as events for kytflash's
// device loop: the console's handler (on a thread of its own) queues them
// and sets an event, so the loop ends its runs in order (a final result,
// the record written, the ports closed) instead of the program dying where
// it stands.
#include "platform/stop_signals.h"

#include <windows.h>

#include <csignal>
#include <deque>
#include <mutex>

namespace kyt::platform {
namespace {

// No SIGHUP on Windows: the console's closing counts as one, as a closed
// terminal does on Linux.
constexpr int kConsoleClosed = 1;

std::mutex gMutex;
std::deque<int> gCaught;
HANDLE gEvent = nullptr;     // set while gCaught holds something
HANDLE gFinished = nullptr;  // set when the program is done with its runs

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT: signal = SIGINT; break;
    case CTRL_BREAK_EVENT: signal = SIGBREAK; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: signal = kConsoleClosed; break;
    default: return FALSE;
  }
  {
    const std::lock_guard<std::mutex> lock(gMutex);
    if (gEvent == nullptr) return FALSE;
    gCaught.push_back(signal);
    ::SetEvent(gEvent);
  }
  // The process ends as soon as this returns from a closing console: give
  // the loop the few seconds Windows allows to finish in order.
  if (signal == kConsoleClosed && gFinished != nullptr) ::WaitForSingleObject(gFinished, 4500);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  const std::lock_guard<std::mutex> lock(gMutex);
  gCaught.clear();
  gEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gFinished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gEvent == nullptr) return;
  waitable_ = reinterpret_cast<std::intptr_t>(gEvent);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
  if (waitable_ == -1) return;
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  const std::lock_guard<std::mutex> lock(gMutex);
  ::SetEvent(gFinished);
  ::CloseHandle(gEvent);
  gEvent = nullptr;
  // gFinished stays: a closing console's handler may still wait on it.
}

int StopSignals::Take() {
  const std::lock_guard<std::mutex> lock(gMutex);
  if (gCaught.empty()) return 0;
  const int signal = gCaught.front();
  gCaught.pop_front();
  if (gCaught.empty()) ::ResetEvent(gEvent);
  return signal;
}

bool StopSignals::Pending() const {
  const std::lock_guard<std::mutex> lock(gMutex);
  return !gCaught.empty();
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "Ctrl-C";
    case SIGBREAK: return "Ctrl-Break";
    case kConsoleClosed: return "the console closing";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace kyt::platform
