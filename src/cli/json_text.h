// JSON text for kytflash --json: one object per line.
#pragma once

#include <string>
#include <string_view>

namespace kyt::cli {

// `text` as a JSON string literal with its quotes. Quotes, backslashes and
// control characters are escaped; UTF-8 passes through as it is, and bytes
// that are not valid UTF-8 become U+FFFD, so the output always parses.
[[nodiscard]] std::string JsonString(std::string_view text);

}  // namespace kyt::cli
