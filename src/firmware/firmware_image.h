// The flat image decoded from a firmware file: what an upgrade announces by
// its length and serves piece by piece.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyt {

// Most bytes an image may span, and most bytes read from a firmware file.
inline constexpr uint32_t IMAGE_CAPACITY = 0xA00000;

// A file based here carries the boot loader in its first BOOT_AREA_SIZE
// bytes; the device keeps its own, so that part is cut off.
inline constexpr uint32_t BOOT_AREA_BASE = 0x08000000;
inline constexpr uint32_t BOOT_AREA_SIZE = 0x20000;

// Version blocks: head word, version word, tail word, at a multiple of 4.
inline constexpr uint32_t BOOT_VERSION_HEAD = 0xEABC2547;
inline constexpr uint32_t BOOT_VERSION_TAIL = 0x3526EC88;
inline constexpr uint32_t APP_VERSION_HEAD = 0xFABC2747;
inline constexpr uint32_t APP_VERSION_TAIL = 0xB546EE89;

// Immutable once loaded (shared between the loader and a running upgrade).
// Byte k is the byte for target address baseAddress + k (APP_START_ADDRESS +
// k when the boot area was cut); every byte the file did not write, and every
// byte past length(), reads as 0xFF.
struct FirmwareImage {
  std::vector<uint8_t> bytes;  // exactly length() bytes
  uint32_t baseAddress = 0;    // first extended linear address, 0 without one
  uint32_t bootVersion = 0;    // 0 when absent
  uint32_t appVersion = 0;     // 0 when absent
  bool bootAreaCut = false;
  std::string fileSha256;      // of the file's bytes when the load worked it out, else empty

  [[nodiscard]] uint32_t length() const { return static_cast<uint32_t>(bytes.size()); }

  // Copies `size` bytes starting at `offset` into `out`, 0xFF wherever the
  // image has no byte (past its end, past IMAGE_CAPACITY, past 4 GiB).
  void Read(uint32_t offset, uint32_t size, uint8_t* out) const;
};

}  // namespace kyt
