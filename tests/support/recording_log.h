// A log sink that keeps every row, and a clock that stands still until the
// test moves it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_log.h"

namespace kyt::test {

inline constexpr TimeOfDay kFixedTime{12, 34, 56, 789};
inline constexpr std::string_view kFixedStamp = "[12-34-56-789] ";

// 2026-12-16T21:40:00.123Z.
inline constexpr Clock::WallTime kFixedWall{std::chrono::milliseconds(1797457200123)};

// Every reading is what the test set. The steady time may follow the
// system's instead (`steadyRuns`), for tests whose waits are real.
class FixedClock final : public Clock {
 public:
  TimeOfDay now = kFixedTime;
  WallTime wall = kFixedWall;
  SteadyTime steady{std::chrono::hours(1)};
  bool steadyRuns = false;

  [[nodiscard]] WallTime WallNow() const override { return wall; }
  [[nodiscard]] SteadyTime SteadyNow() const override {
    return steadyRuns ? std::chrono::steady_clock::now() : steady;
  }
  [[nodiscard]] TimeOfDay LocalTimeOfDay() const override { return now; }
};

// Keeps the rows as a list box would: a clear empties it.
class RecordingLog final : public LogSink {
 public:
  void AddLogRow(std::string_view line) override { rows.emplace_back(line); }
  void ClearLogRows() override {
    rows.clear();
    ++clears;
  }
  // The rows without their stamps; a row with another stamp is kept whole,
  // so a wrong stamp fails the comparison.
  [[nodiscard]] std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : rows) {
      out.push_back(r.starts_with(kFixedStamp) ? r.substr(kFixedStamp.size()) : r);
    }
    return out;
  }

  std::vector<std::string> rows;
  int clears = 0;
};

// Everything a core object needs to log, wired together; the log in
// `language`.
struct LogFixture {
  explicit LogFixture(Language language = kOwnLanguage) : log{clock, sink, language} {}
  FixedClock clock;
  RecordingLog sink;
  EventLog log;
};

}  // namespace kyt::test
