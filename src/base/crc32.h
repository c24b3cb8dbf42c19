#pragma once

#include <cstddef>
#include <cstdint>

namespace kyt {

// CRC-32 (IEEE 802.3, as zlib's crc32): check value 0xCBF43926 for "123456789".
// Pass the previous result as `crc` to continue over more data.
[[nodiscard]] uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0);

}  // namespace kyt
