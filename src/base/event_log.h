// The event log: every report to the user is one time-stamped line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/messages.h"

namespace kyt {

// Longest caller text in a log line, in UTF-8 bytes.
inline constexpr std::size_t LOG_TEXT_MAX = 240;

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 character.
[[nodiscard]] std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// "[HH-MM-SS-mmm] text", the text cut to LOG_TEXT_MAX bytes.
[[nodiscard]] std::string FormatLogLine(const TimeOfDay& t, std::string_view text);

// Where finished log lines go (the window's list, a terminal, a test).
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void AddLogRow(std::string_view line) = 0;
  virtual void ClearLogRows() = 0;
};

// AppendLog/ClearLog: stamps each text with the clock and hands it on.
// Holds references; clock and sink must outlive it. The log is in one
// language, given by whoever builds it; what writes to it takes its texts
// from Text().
class EventLog {
 public:
  EventLog(const Clock& clock, LogSink& sink, Language language = kOwnLanguage)
      : clock_(clock), sink_(sink), language_(language) {}
  void AppendLog(std::string_view text) { sink_.AddLogRow(FormatLogLine(clock_.LocalTimeOfDay(), text)); }
  void ClearLog() { sink_.ClearLogRows(); }
  [[nodiscard]] Language language() const { return language_; }
  // The message in the log's language.
  [[nodiscard]] const char* Text(Msg msg) const { return kyt::Text(language_, msg); }

 private:
  const Clock& clock_;
  LogSink& sink_;
  Language language_;
};

}  // namespace kyt
