// A log sink that keeps every row, and a clock that stands still.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/event_log.h"

namespace kyt::test {

class FixedClock final : public Clock {
 public:
  TimeOfDay now{12, 34, 56, 789};
  [[nodiscard]] TimeOfDay Now() const override { return now; }
};

class RecordingLog final : public LogSink {
 public:
  void AddLogRow(std::string_view line) override { rows.emplace_back(line); }
  void ClearLogRows() override {
    rows.clear();
    ++clears;
  }
  // The rows without their 15-byte stamp.
  [[nodiscard]] std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const std::string& r : rows) t.push_back(r.size() >= 15 ? r.substr(15) : r);
    return t;
  }
  std::vector<std::string> rows;
  int clears = 0;
};

// Everything a core object needs to log, wired together.
struct LogFixture {
  FixedClock clock;
  RecordingLog sink;
  EventLog log{clock, sink};
};

}  // namespace kyt::test
