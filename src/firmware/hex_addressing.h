// Where the data records of a HEX text lie in the image: the record types
// and the extended linear addressing that the load and the search for an
// earlier record's line both follow.
#pragma once

#include <cstdint>

#include "firmware/hex_decoder.h"

namespace kyt {

inline constexpr uint8_t kRecordData = 0;
inline constexpr uint8_t kRecordEnd = 1;
inline constexpr uint8_t kRecordExtendedSegment = 2;
inline constexpr uint8_t kRecordStartSegment = 3;
inline constexpr uint8_t kRecordExtendedLinear = 4;
inline constexpr uint8_t kRecordStartLinear = 5;

// The first extended linear address record gives the base address; a data
// record's offset in the image is its 16-bit address plus the distance of
// the latest extended linear address from the base, without wrap-around:
// below the base that distance is huge, and the record lies outside the
// image.
struct Addressing {
  uint32_t base = 0;
  uint32_t extended = 0;  // the latest extended linear address
  uint32_t distance = 0;  // extended - base, modulo 2^32
  bool baseSeen = false;

  void SetExtended(uint32_t address) {
    if (!baseSeen) {
      base = address;
      baseSeen = true;
    }
    extended = address;
    distance = address - base;
  }
  [[nodiscard]] uint64_t OffsetOf(const HexRecord& rec) const { return uint64_t{distance} + rec.address; }
};

// The address that an extended linear address record (2 data bytes) sets.
inline uint32_t ExtendedAddressOf(const HexRecord& rec) {
  return (uint32_t{rec.data[0]} << 8 | rec.data[1]) << 16;
}

}  // namespace kyt
