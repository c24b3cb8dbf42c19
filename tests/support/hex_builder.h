// Builds Intel HEX text for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kyt::test {

// One record, with a correct checksum unless `checksumDelta` is non-zero,
// ended by `lineEnd`.
inline std::string HexLine(uint16_t address, uint8_t type, const std::vector<uint8_t>& data,
                           const std::string& lineEnd = "\r\n", int checksumDelta = 0) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string s = buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>((0x100 - (sum & 0xFF) + checksumDelta) & 0xFF));
  return s + buf + lineEnd;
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
  std::string s;
  uint32_t segment = 0xFFFFFFFF;
  for (std::size_t off = 0; off < image.size(); off += perRecord) {
    const uint32_t addr = base + static_cast<uint32_t>(off);
    if ((addr >> 16) != segment) {
      segment = addr >> 16;
      s += ExtendedLinear(addr, lineEnd);
    }
    const std::size_t n = std::min(perRecord, image.size() - off);
    // A record must not cross a 64 KiB boundary.
    const std::size_t room = 0x10000 - (addr & 0xFFFF);
    const std::size_t take = std::min(n, room);
    s += HexLine(static_cast<uint16_t>(addr), 0,
                 std::vector<uint8_t>(image.begin() + off, image.begin() + off + take), lineEnd);
    if (take < n) {
      segment = (addr + take) >> 16;
      s += ExtendedLinear(addr + static_cast<uint32_t>(take), lineEnd);
      s += HexLine(0, 0, std::vector<uint8_t>(image.begin() + off + take, image.begin() + off + n),
                   lineEnd);
    }
  }
  return s + EndOfFile(lineEnd);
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
