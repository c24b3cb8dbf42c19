// Shared pieces of the kytflash commands.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_log.h"
#include "protocol/upgrade_record.h"

namespace kyt::cli {

// Exit statuses: those of the upgrade record (protocol/upgrade_record.h).
using enum ::kyt::ExitStatus;
using ::kyt::ExitStatusForSignal;

// The arguments after the command, with "--" ending the options: every
// argument after it is an operand even when it starts with '-'.
class ArgList {
 public:
  // argv[0] is the command's name.
  ArgList(int argc, char** argv);
  // False once all are taken.
  [[nodiscard]] bool More() const { return next_ < args_.size(); }
  // The next argument; *isOption tells whether it stands before "--" and
  // starts with '-' (a lone "-" is an operand).
  std::string_view Next(bool* isOption);
  // The value of the option just taken: "--name=value" carries it, else it
  // is the next argument. False when none is left.
  bool Value(std::string_view option, std::string* value);

 private:
  std::vector<std::string_view> args_;
  std::size_t next_ = 0;
  std::size_t endOfOptions_;  // index of the first argument after "--"
};

// Writes `text` to `stream` (standard output or error) and flushes it. A
// stream that failed once (its reader gone, a full disk) is written to no
// more: that output stops and the program goes on without it. False when
// the text did not go out.
bool WriteOut(std::FILE* stream, std::string_view text);

// Why the firmware file at `path` did not load, for kytflash's message:
// "PATH: REASON", where `reason` is the loader's (to be escaped as outside
// text when printed). A file whose first byte is
// neither ':' nor text (a binary image) is said not to be an Intel HEX file.
[[nodiscard]] std::string LoadFailure(const std::string& path, const std::string& reason);

// Prints each log line on its own line of `out`, with control characters
// escaped (file names come from outside). A line's own trailing CR LF (the
// base-address line has one) is not printed twice.
class StreamLogSink final : public LogSink {
 public:
  explicit StreamLogSink(std::FILE* out) : out_(out) {}
  void AddLogRow(std::string_view line) override;
  void ClearLogRows() override {}

 private:
  std::FILE* out_;
};

// Takes "--lang LANG" or "--lang=LANG" (zh, en, zh-Hant: LanguageForOption)
// out of argv[1..argc), wherever it stands, and puts the language of the log
// lines in *language; the last one given counts, and without one it is the
// program's own (Simplified Chinese). Returns false, with the problem in
// *error, for a missing or unknown language.
[[nodiscard]] bool TakeLanguageOption(int* argc, char** argv, Language* language, std::string* error);

// The log row as one printable line: trailing CR and LF removed.
[[nodiscard]] std::string_view TrimLineEnd(std::string_view line);

}  // namespace kyt::cli
