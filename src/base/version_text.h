#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kyt {

// A version word as text: bits 31-24 as a character, then bits 23-16, 15-8
// and 7-0 as decimal numbers, "V1.2.3" for 0x56010203. A character outside
// printable ASCII shows as '?', so the text stays printable and valid UTF-8.
[[nodiscard]] std::string FormatVersion(uint32_t word);

// How version word `a` stands to `b` (below 0: older, 0: the same, above 0:
// newer) when both are given (not 0) and of the same kind (the same leading
// character), which compare by their three numbers; nullopt otherwise.
[[nodiscard]] std::optional<int> CompareVersionWords(uint32_t a, uint32_t b);

}  // namespace kyt
