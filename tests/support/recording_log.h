// A log sink that keeps every row, and a clock that stands still.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/event_log.h"

namespace kyt::test {

inline constexpr TimeOfDay kFixedTime{12, 34, 56, 789};
inline constexpr std::string_view kFixedStamp = "[12-34-56-789] ";

class FixedClock final : public Clock {
 public:
  TimeOfDay now = kFixedTime;
  [[nodiscard]] TimeOfDay Now() const override { return now; }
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
