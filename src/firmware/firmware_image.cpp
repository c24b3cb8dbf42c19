/*
 * Serves slices of the image, padded with 0xFF beyond its end.
 */
#include "firmware/firmware_image.h"

#include <algorithm>
#include <cstring>

namespace kyt {

void FirmwareImage::Read(uint32_t offset, uint32_t size, uint8_t* out) const {
  const uint64_t len = bytes.size();
  uint64_t have = 0;
  // Testing offset first keeps len - offset from wrapping below zero.
  if (offset < len) have = std::min<uint64_t>(size, len - offset);
  if (have != 0) std::memcpy(out, bytes.data() + offset, have);
  if (have < size) std::memset(out + have, 0xFF, size - have);
}

}  // namespace kyt
