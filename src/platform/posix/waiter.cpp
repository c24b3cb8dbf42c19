/*
 * Collects pollfd entries, has poll fill in their revents, and answers each question about an
 * entry from those bits, so an index from Add holds only until the next Clear.
 */
#include "platform/waiter.h"

#include <poll.h>

#include <vector>

namespace kyt::platform {

struct Waiter::Set {
  std::vector<pollfd> fds;
};

Waiter::Waiter() : set_(std::make_unique<Set>()) {}

Waiter::~Waiter() = default;

void Waiter::Clear() { set_->fds.clear(); }

std::size_t Waiter::Add(Waitable what, bool readable, bool writable) {
  const auto events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  // poll skips a negative descriptor, and reports a hang-up or an error of
  // any other.
  set_->fds.push_back({what >= 0 ? static_cast<int>(what) : -1, events, 0});
  return set_->fds.size() - 1;
}

int Waiter::Wait(int timeoutMs) {
  // A poll that fails may leave revents unwritten; zeroed first, they cannot pass off the previous
  // wait's results as this one's.
  for (pollfd& p : set_->fds) p.revents = 0;
  return ::poll(set_->fds.data(), set_->fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
}

bool Waiter::Woke(std::size_t index) const { return set_->fds[index].revents != 0; }

bool Waiter::Writable(std::size_t index) const { return (set_->fds[index].revents & POLLOUT) != 0; }

// Only POLLOUT is masked off: POLLOUT with POLLHUP still counts, POLLOUT alone does not.
bool Waiter::ReadableOrGone(std::size_t index) const { return (set_->fds[index].revents & ~POLLOUT) != 0; }

bool Waiter::HungUp(std::size_t index) const { return (set_->fds[index].revents & POLLHUP) != 0; }

bool Waiter::Failed(std::size_t index) const {
  return (set_->fds[index].revents & (POLLERR | POLLNVAL)) != 0;
}

}  // namespace kyt::platform
