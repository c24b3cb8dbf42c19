// Waiting on several things at once: serial ports, the stop signals, the
// system's port events. One implementation per system (poll on POSIX;
// WaitForMultipleObjects on Windows, where a waitable is an event that is
// set while there is something to look at).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kyt::platform {

// What a wait can watch: a descriptor on POSIX, a handle on Windows;
// kNoWaitable for nothing.
using Waitable = std::intptr_t;
inline constexpr Waitable kNoWaitable = -1;

// One wait over a set of waitables, filled afresh before each wait. The set
// keeps its storage from wait to wait, so a pass that adds no more than the
// last allocates nothing. Not thread-safe.
class Waiter {
 public:
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Empties the set.
  void Clear();
  // Adds `what` to the set and returns its index. `readable`: wake when
  // there is something to read (or the far end is gone); `writable`: wake
  // when there is room to write. A kNoWaitable entry never wakes the wait;
  // one that asks for nothing wakes it only when its far end hangs up or
  // it fails, where the system can tell (never on Windows).
  std::size_t Add(Waitable what, bool readable, bool writable = false);
  // Waits until an entry is ready or `timeoutMs` is over (negative: no
  // bound): the number of entries ready, 0 on time-out, -1 on failure
  // (e.g. a signal came).
  int Wait(int timeoutMs);
  // After Wait, of entry `index`: whether it woke for anything (readable,
  // writable, hung up, failed); whether for room to write; whether for
  // anything but room to write (bytes, a hang-up, an error).
  [[nodiscard]] bool Woke(std::size_t index) const;
  [[nodiscard]] bool Writable(std::size_t index) const;
  [[nodiscard]] bool ReadableOrGone(std::size_t index) const;
  // After Wait, of entry `index`: whether its far end hung up; whether it
  // failed (an error on it, or no such descriptor). Where the system's
  // waitables cannot tell (Windows' events), never: there the read or the
  // write that follows tells.
  [[nodiscard]] bool HungUp(std::size_t index) const;
  [[nodiscard]] bool Failed(std::size_t index) const;

 private:
  struct Set;  // the system's own (posix/waiter.cpp)
  std::unique_ptr<Set> set_;
};

}  // namespace kyt::platform
