// Text from outside (file names, device names, system errors) as kytflash
// prints it: in JSON for --json, one object per line, and escaped on a plain
// line, so that no name can forge a line of output or drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace kyt {

// `text` as a JSON string literal with its quotes. Quotes, backslashes and
// control characters are escaped; UTF-8 passes through as it is, and bytes
// that are not valid UTF-8 become U+FFFD, so the output always parses.
[[nodiscard]] std::string JsonString(std::string_view text);

// `value` as a JSON number with `decimals` digits after the point (0 to
// 17), rounded to nearest: always a '.', never the locale's decimal comma,
// no grouping. A value that is not finite (JSON has no such number) is null.
[[nodiscard]] std::string JsonNumber(double value, int decimals);

// `text` for a line of plain output: control characters (C0, DEL and the C1
// range U+0080-U+009F) become \n, \r, \t or \xHH, and so do bytes that are
// not valid UTF-8; everything else passes through as it is.
[[nodiscard]] std::string PlainText(std::string_view text);

}  // namespace kyt
