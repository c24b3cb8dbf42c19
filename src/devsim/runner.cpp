#include "devsim/runner.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kyt::devsim {
namespace {

uint64_t NowUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) {
  g_stop = 1;
}

// SIGINT and SIGTERM end the run at the next turn of the loop: they are
// blocked except while it waits, so none slips in between. Returns the mask
// to wait with.
sigset_t CatchStopSignals() {
  sigset_t blocked, original;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &original);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return original;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = SysError("cannot read " + path);
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = SysError("cannot read " + path);
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const uint8_t* data, std::size_t n, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  out.close();
  if (!out) {
    *error = SysError("cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace

int Runner::Run() {
  std::string error;
  if (!cfg_.expect.empty()) {
    if (!ReadFile(cfg_.expect, &expect_, &error)) return SystemFailure(error);
  }
  sim_ = std::make_unique<DeviceSim>(cfg_.device);
  if (!PlugIn(&error)) return SystemFailure(error);
  lastActivityUs_ = NowUs();
  Loop();
  const uint64_t now = NowUs();
  pty_.Close();
  RemoveLink(cfg_.link, linkedPath_);
  if (!cfg_.dump.empty() &&
      !WriteFile(cfg_.dump, sim_->Received().data(), sim_->ReceivedPrefix(), &error)) {
    outcome_.Fail(EXIT_SYSTEM, error);
  }
  PrintSummary(cfg_, *sim_, upgradesOk_, unplugs_, outcome_, now);
  return outcome_.status;
}

int Runner::SystemFailure(const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", kProg, error.c_str());
  return EXIT_SYSTEM;
}

void Runner::Note(const char* format, ...) {
  if (cfg_.quiet) return;
  std::fprintf(stderr, "%s: ", kProg);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

bool Runner::PlugIn(std::string* error) {
  if (!(cfg_.tty.empty() ? pty_.Open(error) : pty_.OpenDevice(cfg_.tty, error))) return false;
  if (!cfg_.link.empty()) {
    if (!MakeLink(cfg_.link, pty_.path(), error)) return false;
    linkedPath_ = pty_.path();
  }
  std::printf("%s\n", pty_.path().c_str());
  std::fflush(stdout);
  Note("device on %s%s%s", pty_.path().c_str(), cfg_.link.empty() ? "" : ", linked from ",
       cfg_.link.c_str());
  return true;
}

void Runner::Unplug(uint64_t now) {
  ++unplugs_;
  pty_.Close();
  RemoveLink(cfg_.link, linkedPath_);
  pending_.clear();
  pendingAt_ = 0;
  Note("unplugged after %" PRIu64 " bytes", sim_->stats().bytesReceived);
  if (cfg_.replugMs >= 0) {
    replugAtUs_ = now + static_cast<uint64_t>(cfg_.replugMs) * 1000;
  } else {
    outcome_.Fail(EXIT_INCOMPLETE,
                  "unplugged after " + std::to_string(sim_->stats().bytesReceived) + " bytes");
  }
}

bool Runner::Replug() {
  replugAtUs_ = UINT64_MAX;
  DeviceOptions again = cfg_.device;
  again.unplugAfterBytes = -1;  // plugged back in, it lets the next upgrade through
  sim_ = std::make_unique<DeviceSim>(again);
  seenConnects_ = seenStarts_ = seenRefused_ = seenUpgrades_ = 0;
  std::string error;
  if (!PlugIn(&error)) {
    outcome_.Fail(EXIT_SYSTEM, error);
    return false;
  }
  lastActivityUs_ = NowUs();
  return true;
}

void Runner::ReadHost(uint64_t now) {
  uint8_t buf[65536];
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = read(pty_.master(), buf, sizeof buf);
    if (n > 0) {
      lastActivityUs_ = now;
      sim_->OnHostBytes(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)), now, pending_);
      if (sim_->Unplugged() || sim_->Deaf()) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN, or EIO while nothing holds the slave (cannot happen: we do)
  }
}

void Runner::WriteHost() {
  while (pendingAt_ < pending_.size()) {
    const ssize_t n = write(pty_.master(), pending_.data() + pendingAt_, pending_.size() - pendingAt_);
    if (n > 0) {
      pendingAt_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // full: poll for room
  }
  if (pendingAt_ == pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
}

// Reports what changed in the device since the last look.
void Runner::Observe(uint64_t now) {
  const auto& s = sim_->stats();
  if (s.connects != seenConnects_) Note("connect from the host, reply sent");
  if (s.starts != seenStarts_) Note("start: %" PRIu32 " bytes", s.imageLength);
  if (s.refusedStarts != seenRefused_) Note("start frame refused (wrong address or too long)");
  seenConnects_ = s.connects;
  seenStarts_ = s.starts;
  seenRefused_ = s.refusedStarts;
  if (s.upgrades != seenUpgrades_) {
    seenUpgrades_ = s.upgrades;
    const std::string problem =
        CheckImage(*sim_, expect_.empty() && cfg_.expect.empty() ? nullptr : &expect_, cfg_.expect);
    if (problem.empty()) {
      ++upgradesOk_;
      Note("upgrade done: %" PRIu32 " bytes", s.imageLength);
    } else {
      outcome_.Fail(EXIT_WRONG_IMAGE, problem);
    }
    if (cfg_.count != 0 && upgradesOk_ >= cfg_.count) finishing_ = true;
    if (outcome_.status != EXIT_OK) finishing_ = true;
    if (finishing_) finishStartUs_ = now;
  }
  if (sim_->Unplugged() && pty_.master() >= 0) Unplug(now);
}

// After the last upgrade: let the host read the completion report before
// the terminal goes (closing it discards what the host has not read).
bool Runner::Drained(uint64_t now) {
  if (!pending_.empty()) return false;
  if (pty_.Unread() != 0) {
    emptySinceUs_ = 0;
    return now - finishStartUs_ > 2'000'000;  // nobody reads any more
  }
  if (emptySinceUs_ == 0) emptySinceUs_ = now;
  return now - emptySinceUs_ >= 20'000;  // bytes in flight reach the queue first
}

bool Runner::Ended(uint64_t now, uint64_t idleUs) {
  if (g_stop) {
    if (!finishing_ || cfg_.count == 0) {
      if (cfg_.count != 0 || upgradesOk_ == 0 || InTransfer())
        outcome_.Fail(EXIT_INCOMPLETE, "stopped by a signal");
    }
    return true;
  }
  if (finishing_ && Drained(now)) return true;
  if (pty_.master() < 0 && replugAtUs_ == UINT64_MAX) return true;  // unplugged for good
  if (replugAtUs_ != UINT64_MAX && now >= replugAtUs_) return !Replug();
  if (idleUs != 0 && !finishing_ && now - lastActivityUs_ >= idleUs) {
    char why[96];
    std::snprintf(why, sizeof why, "nothing from the host for %g s", cfg_.idleTimeoutSec);
    outcome_.Fail(EXIT_INCOMPLETE, why);
    return true;
  }
  return false;
}

// The device's timer, the replug, the idle limit and the drain check.
uint64_t Runner::WakeUs(uint64_t now, uint64_t idleUs) const {
  uint64_t wakeUs = UINT64_MAX;
  if (pty_.master() >= 0) wakeUs = sim_->NextDeadlineUs();
  wakeUs = std::min(wakeUs, replugAtUs_);
  if (idleUs != 0 && !finishing_) wakeUs = std::min(wakeUs, lastActivityUs_ + idleUs);
  if (finishing_) wakeUs = std::min(wakeUs, now + 5'000);
  return wakeUs;
}

void Runner::Loop() {
  const sigset_t waitMask = CatchStopSignals();
  const uint64_t idleUs = static_cast<uint64_t>(cfg_.idleTimeoutSec * 1e6);
  for (;;) {
    uint64_t now = NowUs();
    if (Ended(now, idleUs)) return;
    // Sleep until the host writes, there is room for what waits to go out,
    // or the next deadline.
    const uint64_t wakeUs = WakeUs(now, idleUs);
    timespec ts{};
    timespec* timeout = nullptr;
    if (wakeUs != UINT64_MAX) {
      const uint64_t waitUs = wakeUs > now ? wakeUs - now : 0;
      ts.tv_sec = static_cast<time_t>(waitUs / 1'000'000);
      ts.tv_nsec = static_cast<long>(waitUs % 1'000'000) * 1000 + 999;  // never wake early
      timeout = &ts;
    }
    const short in = sim_->Deaf() ? 0 : POLLIN;
    pollfd pfd{pty_.master(), static_cast<short>(in | (pending_.empty() ? 0 : POLLOUT)), 0};
    const int ready = ppoll(&pfd, pty_.master() >= 0 ? 1 : 0, timeout, &waitMask);
    if (ready < 0 && errno != EINTR) {
      outcome_.Fail(EXIT_SYSTEM, SysError("poll"));
      return;
    }
    if (pty_.master() < 0) continue;  // unplugged: waiting to come back or to end

    now = NowUs();
    if (ready > 0 && (pfd.revents & POLLIN)) ReadHost(now);
    if (!sim_->Unplugged()) sim_->OnTick(now, pending_);
    WriteHost();
    Observe(now);
    if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      // A serial device hangs up when its line goes (a USB gadget unbound
      // from its host): unplugged, as the host sees it too. Our own
      // pseudo-terminal never does, as we hold both ends.
      if (!cfg_.tty.empty() && (pfd.revents & POLLHUP)) {
        outcome_.Fail(EXIT_INCOMPLETE, cfg_.tty + " hung up (the line went away)");
      } else {
        outcome_.Fail(EXIT_SYSTEM, "the terminal failed");
      }
      return;
    }
  }
}

bool Runner::InTransfer() const {
  const DeviceState st = sim_->state();
  return st == DEV_ERASING || st == DEV_WAIT_ERASE_ACK || st == DEV_TRANSFER;
}

}  // namespace kyt::devsim
