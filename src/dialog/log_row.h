// How a log line is shown as a row of either window's log list.
#pragma once

#include <string>
#include <string_view>

namespace kyt {

// The line as a row shows it, on one line: the line ends it carries at its
// end (a CR LF some texts end with) are left out, and every other line break
// or control character (C0, DEL, C1, U+2028, U+2029) is a space. The line
// itself, as the log keeps it, is not changed.
[[nodiscard]] std::string ShownLogRow(std::string_view line);

}  // namespace kyt
