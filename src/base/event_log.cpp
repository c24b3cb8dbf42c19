#include "base/event_log.h"

#include <cstdio>

namespace kyt {

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that straddles the limit, and cut before it.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string FormatLogLine(const TimeOfDay& t, std::string_view text) {
  const std::string_view cut = CutUtf8(text, LOG_TEXT_MAX);
  char stamp[32];
  const int n = std::snprintf(stamp, sizeof stamp, "[%02d-%02d-%02d-%03d] ", t.hour, t.minute,
                              t.second, t.millisecond);
  std::string line;
  line.reserve(static_cast<std::size_t>(n) + cut.size());
  line.append(stamp, static_cast<std::size_t>(n));
  line.append(cut);
  return line;
}

}  // namespace kyt
