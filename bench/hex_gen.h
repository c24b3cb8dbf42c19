// The benchmark's firmware file: a pseudo-random image with version blocks,
// written as Intel HEX the way firmware build tools write it. Used by
// gen_hex (to a file) and by the micro-benchmarks (in memory), so that both
// measure the same text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kyt::bench {

struct HexGenOptions {
  uint64_t size = 3584 * 1024;  // image bytes: 3.5 MiB
  uint32_t base = 0x08000000;   // address of image byte 0 (a multiple of 64 KiB)
  unsigned perRecord = 16;      // data bytes per record, 1-255
  bool lf = false;              // LF line ends instead of CR LF
  uint32_t seed = 1;
};

// The image: pseudo-random bytes, a boot loader version block (V1.2.3) in
// the boot area and an application version block (V2.0.7) just past it.
inline std::vector<uint8_t> MakeImage(const HexGenOptions& o) {
  std::vector<uint8_t> img(o.size);
  uint32_t x = o.seed * 2654435761u + 1;
  for (auto& b : img) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 7);
  }
  auto block = [&](std::size_t at, uint32_t head, uint32_t version, uint32_t tail) {
    if (at + 12 > img.size()) return;
    for (uint32_t w : {head, version, tail}) {
      for (int k = 0; k < 4; ++k) img[at++] = static_cast<uint8_t>(w >> (8 * k));
    }
  };
  block(0x400, 0xEABC2547, 0x56010203, 0x3526EC88);
  block(0x20200, 0xFABC2747, 0x56020007, 0xB546EE89);
  return img;
}

// Calls sink(const char*, size_t) with the text, one record at a time: an
// extended linear address record at the start and at every 64 KiB, data
// records that never cross a 64 KiB boundary, and the end-of-file record.
template <typename Sink>
void WriteHex(const HexGenOptions& o, const std::vector<uint8_t>& img, Sink&& sink) {
  static const char kDigits[] = "0123456789ABCDEF";
  const char* eol = o.lf ? "\n" : "\r\n";
  auto record = [&](uint16_t address, uint8_t type, const uint8_t* data, unsigned n) {
    char line[1 + 2 * (4 + 255 + 1) + 3];
    char* p = line;
    *p++ = ':';
    unsigned sum = 0;
    auto put = [&](uint8_t b) {
      *p++ = kDigits[b >> 4];
      *p++ = kDigits[b & 15];
      sum += b;
    };
    put(static_cast<uint8_t>(n));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (unsigned i = 0; i < n; ++i) put(data[i]);
    const auto check = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    *p++ = kDigits[check >> 4];
    *p++ = kDigits[check & 15];
    for (const char* e = eol; *e != '\0'; ++e) *p++ = *e;
    sink(line, static_cast<std::size_t>(p - line));
  };
  uint32_t segment = 0xFFFFFFFF;
  for (uint64_t off = 0; off < img.size();) {
    const uint32_t addr = o.base + static_cast<uint32_t>(off);
    if ((addr >> 16) != segment) {
      segment = addr >> 16;
      const uint8_t ela[2] = {static_cast<uint8_t>(addr >> 24), static_cast<uint8_t>(addr >> 16)};
      record(0, 4, ela, 2);
    }
    uint64_t n = std::min<uint64_t>(o.perRecord, img.size() - off);
    n = std::min<uint64_t>(n, 0x10000 - (addr & 0xFFFF));
    record(static_cast<uint16_t>(addr), 0, img.data() + off, static_cast<unsigned>(n));
    off += n;
  }
  record(0, 1, nullptr, 0);
}

inline std::string MakeHexText(const HexGenOptions& o = {}) {
  std::string text;
  text.reserve(o.size * 2 + o.size / o.perRecord * 13 + 64);
  WriteHex(o, MakeImage(o), [&](const char* p, std::size_t n) { text.append(p, n); });
  return text;
}

}  // namespace kyt::bench
