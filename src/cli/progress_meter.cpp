#include "cli/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kyt::cli {

std::string FormatRate(double bytesPerSecond) {
  char buf[32];
  if (bytesPerSecond < 1024) {
    std::snprintf(buf, sizeof buf, "%.0f B/s", bytesPerSecond);
  } else if (bytesPerSecond < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB/s", bytesPerSecond / 1024);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MiB/s", bytesPerSecond / (1024 * 1024));
  }
  return buf;
}

std::string FormatDuration(double seconds) {
  // Rounded before it is split, so 59.6 gives 1:00 and not 0:60. Negative input counts as 0.
  const auto s = static_cast<uint64_t>(std::llround(std::max(0.0, seconds)));
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60),
                  static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  }
  return buf;
}

void ProgressMeter::Update(uint64_t bytes, SteadyTime now) {
  if (!first_) first_ = now;
  last_ = std::max(last_, now);
  bytes_ = std::min(std::max(bytes_, bytes), total_);
}

bool ProgressMeter::TakeRedraw(SteadyTime now) {
  const bool complete = bytes_ >= total_;
  if (complete && drawnComplete_) return false;
  if (!complete && drawnAt_ && now - *drawnAt_ < kRedrawInterval) return false;
  drawnAt_ = now;
  drawnComplete_ = complete;
  return true;
}

bool ProgressMeter::TakeNewTenth() {
  const unsigned tenth = percent() / 10;
  // A jump from 9 to 35 percent gives one true, not three.
  if (tenth <= tenthsShown_) return false;
  tenthsShown_ = tenth;
  return true;
}

unsigned ProgressMeter::percent() const {
  if (total_ == 0) return 100;
  // Rounds down: 999 of 1000 bytes is 99, so 100 means complete.
  return static_cast<unsigned>(bytes_ * 100 / total_);
}

double ProgressMeter::bytesPerSecond() const {
  const double t = SecondsOf(elapsed());
  return t > 0 ? static_cast<double>(bytes_) / t : 0;
}

std::optional<double> ProgressMeter::secondsLeft() const {
  const double rate = bytesPerSecond();
  if (rate <= 0) return std::nullopt;
  return static_cast<double>(total_ - bytes_) / rate;
}

std::string ProgressMeter::Line() const {
  char head[96];
  std::snprintf(head, sizeof head, "%3u%%  %llu/%llu bytes", percent(),
                static_cast<unsigned long long>(bytes_), static_cast<unsigned long long>(total_));
  std::string line = head;
  const double rate = bytesPerSecond();
  if (rate > 0) line += "  " + FormatRate(rate);
  if (bytes_ >= total_) {
    line += "  " + FormatDuration(SecondsOf(elapsed())) + " total";
  } else if (const auto left = secondsLeft()) {
    line += "  " + FormatDuration(*left) + " left";
  }
  return line;
}

}  // namespace kyt::cli
