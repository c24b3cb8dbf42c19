// The waiter on Windows: a waitable is an event (a HANDLE), set while there
// is something to look at; one wait over all of them (WaitForAny, which
// serves more than the system's 64), then every other entry is looked at,
// so that all that are ready are served in the same pass. A look resets an
// auto-reset event: what it saw is kept for Woke and ReadableOrGone.
#include "platform/waiter.h"

#include <vector>

#include "platform/win32/wait.h"

namespace kyt::platform {

struct Waiter::Set {
  struct Entry {
    bool readable = false;
    bool writable = false;
    bool woke = false;
  };
  std::vector<Entry> entries;
  std::vector<void*> handles;  // handles[i] is entries[i]'s event; null when it asks for nothing
};

Waiter::Waiter() : set_(std::make_unique<Set>()) {}

Waiter::~Waiter() = default;

void Waiter::Clear() {
  set_->entries.clear();
  set_->handles.clear();
}

std::size_t Waiter::Add(Waitable what, bool readable, bool writable) {
  const bool watched = what != kNoWaitable && what != 0 && (readable || writable);
  set_->entries.push_back({readable, writable, false});
  set_->handles.push_back(watched ? reinterpret_cast<void*>(what) : nullptr);
  return set_->entries.size() - 1;
}

int Waiter::Wait(int timeoutMs) {
  for (Set::Entry& e : set_->entries) e.woke = false;
  const std::ptrdiff_t first = WaitForAny(set_->handles, timeoutMs);
  if (first == kWaitTimedOut) return 0;
  if (first < 0) return -1;
  int ready = 0;
  for (std::size_t i = 0; i < set_->handles.size(); ++i) {
    const bool woke = static_cast<std::ptrdiff_t>(i) == first || IsSignalled(set_->handles[i]);
    set_->entries[i].woke = woke;
    if (woke) ++ready;
  }
  return ready;
}

bool Waiter::Woke(std::size_t index) const { return set_->entries[index].woke; }

bool Waiter::Writable(std::size_t index) const {
  const Set::Entry& e = set_->entries[index];
  return e.woke && e.writable;
}

bool Waiter::ReadableOrGone(std::size_t index) const {
  const Set::Entry& e = set_->entries[index];
  return e.woke && e.readable;
}

// An event says only that there is something to look at.
bool Waiter::HungUp(std::size_t) const { return false; }

bool Waiter::Failed(std::size_t) const { return false; }

}  // namespace kyt::platform
