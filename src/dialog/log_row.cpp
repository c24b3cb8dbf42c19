/*
 * Copies a log line byte by byte into one row of text, matching the UTF-8 forms of the breaks and
 * controls it blanks.
 */
#include "dialog/log_row.h"

namespace kyt {

std::string ShownLogRow(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::string shown;
  shown.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    // A byte past the end reads as 0, which no sequence below accepts, so a line cut short after
    // 0xC2 or 0xE2 keeps that byte.
    const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
    const auto after = i + 2 < line.size() ? static_cast<unsigned char>(line[i + 2]) : 0;
    if (c < 0x20 || c == 0x7F) {
      shown += ' ';
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 .. U+009F
      shown += ' ';
      i += 1;
    } else if (c == 0xE2 && next == 0x80 && (after == 0xA8 || after == 0xA9)) {  // U+2028, U+2029
      shown += ' ';
      i += 2;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace kyt
