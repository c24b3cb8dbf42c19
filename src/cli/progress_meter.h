// What kytflash shows of a transfer's progress: percent, bytes, rate and
// time left, and when to show it. Time is passed in, so tests pin it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"

namespace kyt::cli {

// "512 B/s", "93.4 KiB/s", "1.2 MiB/s".
[[nodiscard]] std::string FormatRate(double bytesPerSecond);
// "0:07", "12:34", "1:02:03".
[[nodiscard]] std::string FormatDuration(double seconds);

class ProgressMeter {
 public:
  // At most one redraw per this long, besides the first and the last.
  static constexpr Duration kRedrawInterval = std::chrono::milliseconds(100);

  explicit ProgressMeter(uint64_t total) : total_(total) {}

  // Records `bytes` sent by `now` (the clock's steady time). The rate is
  // measured from the first call. Bytes never go back.
  void Update(uint64_t bytes, SteadyTime now);
  // True when the line should be drawn again at `now`: the first time, after
  // kRedrawInterval, and once more when everything is sent. Marks it drawn.
  bool TakeRedraw(SteadyTime now);
  // True once when a new tenth of the total is reached, for plain output.
  bool TakeNewTenth();

  [[nodiscard]] uint64_t bytes() const { return bytes_; }
  [[nodiscard]] uint64_t total() const { return total_; }
  [[nodiscard]] unsigned percent() const;
  [[nodiscard]] Duration elapsed() const { return last_ - first_.value_or(last_); }
  // 0 until time has passed since the first update.
  [[nodiscard]] double bytesPerSecond() const;
  // nullopt until a rate is known.
  [[nodiscard]] std::optional<double> secondsLeft() const;

  // " 44%  471040/1048576 bytes  92.1 KiB/s  0:06 left"
  [[nodiscard]] std::string Line() const;

 private:
  uint64_t total_;
  uint64_t bytes_ = 0;
  std::optional<SteadyTime> first_;
  SteadyTime last_{};
  std::optional<SteadyTime> drawnAt_;
  bool drawnComplete_ = false;
  unsigned tenthsShown_ = 0;
};

}  // namespace kyt::cli
