/*
 * Builds Intel HEX text in memory, one record at a time. The file builder walks the image in steps
 * of the record size, emits an address record when the upper 16 address bits change, and leaves
 * digits, checksum and line end to the record builder.
 */
#include "firmware/hex_writer.h"

#include <algorithm>

namespace kyt {
namespace {

void AppendByte(std::string& s, unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  s += kDigits[(value >> 4) & 0xF];
  s += kDigits[value & 0xF];
}

}  // namespace

std::string HexRecordText(uint16_t address, uint8_t type, std::span<const uint8_t> data,
                          std::string_view lineEnd) {
  std::string s = ":";
  // The 11 fixed characters are the colon and two digits each for count, both address bytes, type
  // and checksum.
  s.reserve(11 + 2 * data.size() + lineEnd.size());
  unsigned sum = 0;
  for (unsigned b : {static_cast<unsigned>(data.size()), static_cast<unsigned>(address >> 8),
                     static_cast<unsigned>(address & 0xFF)}) {
    AppendByte(s, b);
    sum += b;
  }
  AppendByte(s, type);
  sum += type;
  for (uint8_t b : data) {
    AppendByte(s, b);
    sum += b;
  }
  // Makes all the record's bytes sum to 0 modulo 256: a sum of 0x01 gives FF. The outer mask turns
  // 0x100 into 00 when the low byte is already 0.
  AppendByte(s, (0x100 - (sum & 0xFF)) & 0xFF);
  s += lineEnd;
  return s;
}

std::string HexFileText(uint32_t base, std::span<const uint8_t> image, std::size_t perRecord,
                        std::string_view lineEnd) {
  // A step of 0 would never advance the loop, and the count field holds at most 255.
  perRecord = std::clamp<std::size_t>(perRecord, 1, 255);
  std::string s;
  uint32_t upper = 0;
  // Forces an address record before the first data even when its upper half is 0, which equals the
  // initial value.
  bool upperWritten = false;
  auto extendedLinear = [&](uint32_t addr) {
    upper = addr >> 16;
    upperWritten = true;
    const uint8_t data[] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
    s += HexRecordText(0, 4, data, lineEnd);
  };
  for (std::size_t off = 0; off < image.size(); off += perRecord) {
    const uint32_t addr = base + static_cast<uint32_t>(off);
    if (!upperWritten || (addr >> 16) != upper) extendedLinear(addr);
    const std::size_t n = std::min(perRecord, image.size() - off);
    // A record never crosses a 64 KiB boundary: the rest follows the next
    // extended linear address record.
    const std::size_t room = 0x10000 - (addr & 0xFFFF);
    // With addr 0xFFF8 and n 16, room is 8: eight bytes go here and eight at 0x10000. At least one
    // byte is taken, so one split is enough.
    const std::size_t take = std::min(n, room);
    s += HexRecordText(static_cast<uint16_t>(addr), 0, image.subspan(off, take), lineEnd);
    if (take < n) {
      extendedLinear(addr + static_cast<uint32_t>(take));
      s += HexRecordText(0, 0, image.subspan(off + take, n - take), lineEnd);
    }
  }
  s += HexRecordText(0, 1, {}, lineEnd);
  return s;
}

}  // namespace kyt
