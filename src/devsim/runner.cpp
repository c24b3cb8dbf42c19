#include "devsim/runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/process.h"
#include "platform/stop_signals.h"

namespace kyt::devsim {
namespace {

// `what`: the system's message for errno.
std::string SysError(const std::string& what) { return what + ": " + std::strerror(errno); }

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
    if (cfg_.device.skipBlank) cfg_.device.known = std::make_shared<const std::vector<uint8_t>>(expect_);
  }
  sim_ = std::make_unique<DeviceSim>(cfg_.device);
  if (!PlugIn(&error)) return SystemFailure(error);
  lastActivity_ = clock_.SteadyNow();
  Loop();
  const SteadyTime now = clock_.SteadyNow();
  line_.Close();
  platform::RemoveLinkTo(cfg_.link, linkedPath_);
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
  if (!(cfg_.tty.empty() ? line_.OpenPseudoTerminal(error) : line_.OpenDevice(cfg_.tty, error))) {
    return false;
  }
  if (!cfg_.link.empty()) {
    if (!platform::PointLink(cfg_.link, line_.path(), error)) return false;
    linkedPath_ = line_.path();
  }
  std::printf("%s\n", line_.path().c_str());
  std::fflush(stdout);
  Note("device on %s%s%s", line_.path().c_str(), cfg_.link.empty() ? "" : ", linked from ",
       cfg_.link.c_str());
  return true;
}

void Runner::Unplug(SteadyTime now) {
  ++unplugs_;
  line_.Close();
  platform::RemoveLinkTo(cfg_.link, linkedPath_);
  pending_.clear();
  pendingAt_ = 0;
  Note("unplugged after %" PRIu64 " bytes", sim_->stats().bytesReceived);
  if (cfg_.replugMs >= 0) {
    replugAt_ = now + std::chrono::milliseconds(cfg_.replugMs);
  } else {
    outcome_.Fail(EXIT_INCOMPLETE,
                  "unplugged after " + std::to_string(sim_->stats().bytesReceived) + " bytes");
  }
}

bool Runner::Replug() {
  replugAt_ = SteadyTime::max();
  DeviceOptions again = cfg_.device;
  again.unplugAfterBytes = -1;  // plugged back in, it lets the next upgrade through
  sim_ = std::make_unique<DeviceSim>(again);
  seenConnects_ = seenStarts_ = seenRefused_ = seenUpgrades_ = 0;
  std::string error;
  if (!PlugIn(&error)) {
    outcome_.Fail(EXIT_SYSTEM, error);
    return false;
  }
  lastActivity_ = clock_.SteadyNow();
  return true;
}

void Runner::ReadHost(SteadyTime now) {
  uint8_t buf[65536];
  for (int i = 0; i < 64; ++i) {
    const std::ptrdiff_t n = line_.Read(buf);
    // None left, or a failure (the wait that follows tells a hang-up).
    if (n <= 0) return;
    lastActivity_ = now;
    sim_->OnHostBytes(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)), now, pending_);
    if (sim_->Unplugged() || sim_->Deaf()) return;
  }
}

void Runner::WriteHost() {
  while (pendingAt_ < pending_.size()) {
    const std::ptrdiff_t n =
        line_.Write(std::span<const uint8_t>(pending_).subspan(pendingAt_));
    if (n <= 0) break;  // full: wait for room
    pendingAt_ += static_cast<std::size_t>(n);
  }
  if (pendingAt_ == pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
}

// Reports what changed in the device since the last look.
void Runner::Observe(SteadyTime now) {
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
    if (finishing_) finishStart_ = now;
  }
  if (sim_->Unplugged() && line_.IsOpen()) Unplug(now);
}

// After the last upgrade: let the host read the completion report before
// the terminal goes (closing it discards what the host has not read).
bool Runner::Drained(SteadyTime now) {
  if (!pending_.empty()) return false;
  if (line_.Unread() != 0) {
    emptySince_.reset();
    return now - finishStart_ > std::chrono::seconds(2);  // nobody reads any more
  }
  if (!emptySince_) emptySince_ = now;
  return now - *emptySince_ >= std::chrono::milliseconds(20);  // bytes in flight reach the queue first
}

bool Runner::Ended(SteadyTime now) {
  if (stopped_) {
    if (!finishing_ || cfg_.count == 0) {
      if (cfg_.count != 0 || upgradesOk_ == 0 || InTransfer())
        outcome_.Fail(EXIT_INCOMPLETE, "stopped by a signal");
    }
    return true;
  }
  if (finishing_ && Drained(now)) return true;
  if (!line_.IsOpen() && replugAt_ == SteadyTime::max()) return true;  // unplugged for good
  if (replugAt_ != SteadyTime::max() && now >= replugAt_) return !Replug();
  if (cfg_.idleTimeout != Duration::zero() && !finishing_ && now - lastActivity_ >= cfg_.idleTimeout) {
    char why[96];
    std::snprintf(why, sizeof why, "nothing from the host for %g s", SecondsOf(cfg_.idleTimeout));
    outcome_.Fail(EXIT_INCOMPLETE, why);
    return true;
  }
  return false;
}

// The device's timer, the replug, the idle limit and the drain check.
SteadyTime Runner::WakeAt(SteadyTime now) const {
  SteadyTime wake = SteadyTime::max();
  if (line_.IsOpen()) wake = sim_->NextDeadline();
  wake = std::min(wake, replugAt_);
  if (cfg_.idleTimeout != Duration::zero() && !finishing_) wake = std::min(wake, lastActivity_ + cfg_.idleTimeout);
  if (finishing_) wake = std::min(wake, now + std::chrono::milliseconds(5));
  return wake;
}

void Runner::Loop() {
  // SIGINT, SIGTERM and SIGHUP end the run in order at the next turn of
  // the loop: the summary, the dump, the link removed.
  platform::StopSignals stop;
  platform::IgnoreBrokenPipes();
  for (;;) {
    SteadyTime now = clock_.SteadyNow();
    if (Ended(now)) return;
    // Sleep until the host writes, there is room for what waits to go out,
    // or the next deadline (never waking before it).
    const SteadyTime wake = WakeAt(now);
    int waitMs = -1;
    if (wake != SteadyTime::max()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Duration::zero()));
      waitMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), INT_MAX));
    }
    waiter_.Clear();
    const std::size_t line = waiter_.Add(line_.waitable(), !sim_->Deaf(), !pending_.empty());
    const std::size_t signals = waiter_.Add(stop.waitable(), true);
    const int ready = waiter_.Wait(waitMs);
    const int waitError = errno;
    if (ready > 0 && waiter_.Woke(signals) && stop.Take() != 0) stopped_ = true;
    if (ready < 0 && !stopped_) {
      // A signal of ours wakes the wait through its pipe (or interrupts
      // it: then it waits in the pipe); anything else is a failure.
      if (stop.Take() != 0) {
        stopped_ = true;
      } else {
        errno = waitError;
        outcome_.Fail(EXIT_SYSTEM, SysError("poll"));
        return;
      }
    }
    if (!line_.IsOpen()) continue;  // unplugged: waiting to come back or to end

    now = clock_.SteadyNow();
    if (ready > 0 && waiter_.ReadableOrGone(line)) ReadHost(now);
    if (!sim_->Unplugged()) sim_->OnTick(now, pending_);
    WriteHost();
    Observe(now);
    if (ready > 0 && (waiter_.HungUp(line) || waiter_.Failed(line))) {
      // A serial device hangs up when its line goes (a USB gadget unbound
      // from its host): unplugged, as the host sees it too. Our own
      // pseudo-terminal never does, as we hold both ends.
      if (!cfg_.tty.empty() && waiter_.HungUp(line)) {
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
