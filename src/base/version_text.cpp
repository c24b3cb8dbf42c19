/*
 * Formats a packed version word and orders two of them; the top byte names the kind, and the lower
 * 24 bits rank as one number.
 */
#include "base/version_text.h"

#include <cstdio>

namespace kyt {

std::string FormatVersion(uint32_t word) {
  unsigned ch = word >> 24;
  if (ch < 0x20 || ch > 0x7E) ch = '?';
  // The longest text, "V255.255.255", fits, so n is its full length.
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%c%u.%u.%u", static_cast<char>(ch),
                              (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<int> CompareVersionWords(uint32_t a, uint32_t b) {
  if (a == 0 || b == 0 || (a >> 24) != (b >> 24)) return std::nullopt;
  const uint32_t x = a & 0xFFFFFF;
  const uint32_t y = b & 0xFFFFFF;
  return x < y ? -1 : x == y ? 0 : 1;
}

}  // namespace kyt
