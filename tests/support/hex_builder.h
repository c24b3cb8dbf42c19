// Builds Intel HEX text for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/hex_writer.h"

namespace kyt::test {

// One record, with a correct checksum unless `checksumDelta` is non-zero,
// ended by `lineEnd`.
inline std::string HexLine(uint16_t address, uint8_t type, const std::vector<uint8_t>& data,
                           const std::string& lineEnd = "\r\n", int checksumDelta = 0) {
  std::string s = HexRecordText(address, type, data, lineEnd);
  if (checksumDelta != 0) {
    const std::size_t at = s.size() - lineEnd.size() - 2;
    const unsigned sum = static_cast<unsigned>(std::stoul(s.substr(at, 2), nullptr, 16));
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", (sum + checksumDelta) & 0xFF);
    s.replace(at, 2, buf);
  }
  return s;
}

inline std::string ExtendedLinear(uint32_t address, const std::string& lineEnd = "\r\n") {
  return HexLine(0, 4, {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)},
                 lineEnd);
}

inline std::string EndOfFile(const std::string& lineEnd = "\r\n") { return HexLine(0, 1, {}, lineEnd); }

// A whole file for `image` placed at `base`, `perRecord` data bytes per record,
// with an extended linear address record at the start of every 64 KiB.
inline std::string HexFile(uint32_t base, const std::vector<uint8_t>& image, std::size_t perRecord = 16,
                           const std::string& lineEnd = "\r\n") {
  return HexFileText(base, image, perRecord, lineEnd);
}

// Deterministic pseudo-random bytes.
inline std::vector<uint8_t> PatternBytes(std::size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// Puts a version block (head, version, tail as little-endian words) at `offset`.
inline void PutVersionBlock(std::vector<uint8_t>& image, std::size_t offset, uint32_t head,
                            uint32_t version, uint32_t tail) {
  for (uint32_t w : {head, version, tail}) {
    for (int k = 0; k < 4; ++k) image[offset++] = static_cast<uint8_t>(w >> (8 * k));
  }
}

}  // namespace kyt::test
