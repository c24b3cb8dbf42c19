// Frame format of the KYT serial protocol, its checksum and the host's
// transmit buffer.
//
// On the wire (both directions, integers little-endian):
//   FE 55 AA FD | command | sequence | length n (u16) | payload (n) | checksum (u16)
// The checksum covers bytes 1 .. 7+n plus one table byte chosen by the
// sequence byte. There is no escaping and no end marker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kyt {

inline constexpr std::array<uint8_t, 4> FRAME_SYNC = {0xFE, 0x55, 0xAA, 0xFD};
inline constexpr std::size_t FRAME_HEADER_SIZE = 8;
inline constexpr std::size_t FRAME_OVERHEAD = 10;  // header + checksum

// Command codes (byte 4).
inline constexpr uint8_t CMD_STATUS = 0x00;     // device -> host: u32 status code
inline constexpr uint8_t CMD_START = 0x01;      // host -> device: u32 length, u32 start address
inline constexpr uint8_t CMD_ERASE_ACK = 0x02;  // host -> device: one byte 0x00
inline constexpr uint8_t CMD_DATA = 0x03;       // request: u32 offset, u32 size; answer: offset + bytes
inline constexpr uint8_t CMD_CONNECT = 0xFF;    // host: one byte 0x00; device: u32 boot [, u32 app]

// Status codes carried by CMD_STATUS.
inline constexpr uint32_t STATUS_ERASING = 1;
inline constexpr uint32_t STATUS_ERASE_DONE = 2;
inline constexpr uint32_t STATUS_UPGRADE_DONE = 3;

// Where the application starts in the device's flash; always sent in CMD_START.
inline constexpr uint32_t APP_START_ADDRESS = 0x08020000;

// The host builds every frame in one buffer of this size, so a payload is at
// most 65,526 bytes and a data chunk (payload less its 4-byte offset) at most
// 65,522 bytes.
inline constexpr std::size_t TX_FRAME_CAPACITY = 65536;
inline constexpr std::size_t TX_MAX_PAYLOAD = TX_FRAME_CAPACITY - FRAME_OVERHEAD;
inline constexpr std::size_t TX_MAX_CHUNK = TX_MAX_PAYLOAD - 4;

// One extra checksum byte per sequence number.
extern const std::array<uint8_t, 256> CHECKSUM_EXTRA;

// One byte through the CRC-16/MCRF4XX (X.25 accumulate) step.
[[nodiscard]] constexpr uint16_t ChecksumStep(uint16_t crc, uint8_t b) {
  uint8_t t = static_cast<uint8_t>(b ^ (crc & 0xFF));
  t = static_cast<uint8_t>(t ^ (t << 4));
  return static_cast<uint16_t>((crc >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4));
}

inline constexpr uint16_t CHECKSUM_START = 0xF00F;

// Checksum of a frame whose first `count` bytes (header and payload, 8+n)
// precede the checksum. Reads bytes 1 .. count-1 and byte 5; byte 0 is never
// fed. REQUIRES: count >= 6.
[[nodiscard]] uint16_t FrameChecksum(const uint8_t* frame, std::size_t count);

// Writes a whole frame (sync, command, sequence, length, payload, checksum)
// into `out` and returns its size, 10+n; returns 0 and writes nothing when
// it does not fit `capacity` or n exceeds 65,535.
std::size_t BuildFrame(uint8_t* out, std::size_t capacity, uint8_t command, uint8_t sequence,
                       std::span<const uint8_t> payload);

// The two halves of BuildFrame, for a payload written straight into the
// frame: the header for an n-byte payload, then, once the payload is in
// place, the checksum. Sealing returns the frame's size, 10+n.
// REQUIRES: n <= 65,535 and room for 10+n bytes at `out`.
void WriteFrameHeader(uint8_t* out, uint8_t command, uint8_t sequence, std::size_t n);
std::size_t SealFrame(uint8_t* out, std::size_t n);

inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
[[nodiscard]] inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The host's transmit buffer. Every host frame is built here from offset 0,
// with sequence 0;
// the next frame overwrites it. Allocated once, TX_FRAME_CAPACITY bytes.
class TxFrame {
 public:
  TxFrame();

  // Each builder returns the bytes of the finished frame (valid until the
  // next build).
  std::span<const uint8_t> BuildConnect();                 // CMD_CONNECT, payload 00
  std::span<const uint8_t> BuildEraseAck();                // CMD_ERASE_ACK, payload 00
  std::span<const uint8_t> BuildStart(uint32_t imageLength);  // CMD_START
  // CMD_DATA: offset, then `size` bytes produced by `fill` into the frame.
  // Returns an empty span when size exceeds TX_MAX_CHUNK.
  template <typename Fill>
  std::span<const uint8_t> BuildData(uint32_t offset, uint32_t size, Fill&& fill) {
    if (size > TX_MAX_CHUNK) return {};
    uint8_t* p = buf_.get();
    const std::size_t n = std::size_t{size} + 4;
    WriteFrameHeader(p, CMD_DATA, 0, n);
    PutU32(p + FRAME_HEADER_SIZE, offset);
    fill(p + FRAME_HEADER_SIZE + 4);
    return {p, SealFrame(p, n)};
  }

 private:
  std::span<const uint8_t> Build(uint8_t command, std::span<const uint8_t> payload);

  std::unique_ptr<uint8_t[]> buf_;
};

}  // namespace kyt
