#include "base/version_text.h"

#include <cstdio>

namespace kyt {

std::string FormatVersion(uint32_t word) {
  unsigned ch = word >> 24;
  if (ch < 0x20 || ch > 0x7E) ch = '?';
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%c%u.%u.%u", static_cast<char>(ch),
                              (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace kyt
