#include "protocol/frame.h"

#include <cstring>

namespace kyt {

// Indexed by the frame's sequence byte. These values are fixed by the device's
// firmware; a different table makes every frame fail its checksum.
const std::array<uint8_t, 256> CHECKSUM_EXTRA = {
    /* 0 */  50, 124, 137, 0, 237, 217, 104, 119, 0, 0, 0, 89, 0, 0, 0, 0,
    /* 16 */  0, 0, 0, 0, 214, 159, 220, 168, 24, 23, 170, 144, 67, 115, 39, 246,
    /* 32 */  185, 104, 237, 244, 222, 212, 9, 254, 230, 28, 28, 132, 221, 232, 11, 153,
    /* 48 */  41, 39, 0, 0, 0, 0, 15, 3, 0, 230, 0, 0, 0, 153, 183, 51,
    /* 64 */  82, 118, 148, 21, 0, 243, 124, 0, 0, 38, 20, 158, 152, 143, 0, 0,
    /* 80 */  0, 106, 49, 22, 143, 140, 5, 150, 0, 231, 183, 63, 54, 0, 0, 0,
    /* 96 */  0, 0, 0, 0, 175, 102, 158, 208, 56, 93, 138, 108, 32, 185, 84, 34,
    /* 112 */  0, 124, 237, 4, 76, 128, 56, 116, 134, 237, 203, 250, 87, 203, 220, 25,
    /* 128 */  226, 46, 29, 223, 85, 6, 229, 203, 1, 0, 0, 0, 0, 0, 0, 0,
    /* 144 */  0, 0, 0, 154, 49, 0, 134, 219, 208, 188, 84, 22, 19, 21, 134, 0,
    /* 160 */  78, 68, 189, 127, 154, 21, 21, 144, 1, 234, 73, 181, 22, 83, 167, 138,
    /* 176 */  234, 240, 47, 189, 52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 192 */  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 208 */  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 224 */  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 240 */  0, 0, 0, 0, 0, 0, 0, 0, 0, 204, 49, 170, 44, 83, 46, 0,
};

namespace {

// STEP[0][x] is the byte step applied to a crc whose low byte XOR the input
// is x, less the part that comes from crc >> 8: the step depends on the byte
// only through b ^ low(crc) and is linear in crc >> 8, so
//   ChecksumStep(crc, b) == (crc >> 8) ^ STEP[0][(crc ^ b) & 0xFF].
// STEP[k][x] is STEP[0][x] carried on through k more zero bytes, which lets
// eight bytes go through in one round (the data frames of a transfer run to
// thousands of bytes).
using StepTables = std::array<std::array<uint16_t, 256>, 8>;
constexpr StepTables MakeStepTables() {
  StepTables t{};
  for (unsigned x = 0; x < 256; ++x) t[0][x] = ChecksumStep(0, static_cast<uint8_t>(x));
  for (unsigned k = 1; k < 8; ++k) {
    for (unsigned x = 0; x < 256; ++x) {
      const uint16_t prev = t[k - 1][x];
      t[k][x] = static_cast<uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
    }
  }
  return t;
}
constexpr StepTables STEP = MakeStepTables();

inline uint16_t TableStep(uint16_t crc, uint8_t b) {
  return static_cast<uint16_t>((crc >> 8) ^ STEP[0][(crc ^ b) & 0xFF]);
}

}  // namespace

uint16_t FrameChecksum(const uint8_t* frame, std::size_t count) {
  uint16_t crc = CHECKSUM_START;
  std::size_t i = 1;
  // Eight bytes a round: the crc enters through the first two of them, and
  // each byte's contribution is looked up with the zero bytes behind it.
  for (; i + 8 <= count; i += 8) {
    const uint8_t* p = frame + i;
    const unsigned b0 = p[0] ^ (crc & 0xFF);
    const unsigned b1 = p[1] ^ (crc >> 8);
    crc = static_cast<uint16_t>(STEP[7][b0] ^ STEP[6][b1] ^ STEP[5][p[2]] ^ STEP[4][p[3]] ^
                                STEP[3][p[4]] ^ STEP[2][p[5]] ^ STEP[1][p[6]] ^ STEP[0][p[7]]);
  }
  for (; i < count; ++i) crc = TableStep(crc, frame[i]);
  return TableStep(crc, CHECKSUM_EXTRA[frame[5]]);
}

void WriteFrameHeader(uint8_t* out, uint8_t command, uint8_t sequence, std::size_t n) {
  std::memcpy(out, FRAME_SYNC.data(), FRAME_SYNC.size());
  out[4] = command;
  out[5] = sequence;
  out[6] = static_cast<uint8_t>(n);
  out[7] = static_cast<uint8_t>(n >> 8);
}

std::size_t SealFrame(uint8_t* out, std::size_t n) {
  const uint16_t crc = FrameChecksum(out, FRAME_HEADER_SIZE + n);
  out[FRAME_HEADER_SIZE + n] = static_cast<uint8_t>(crc);
  out[FRAME_HEADER_SIZE + n + 1] = static_cast<uint8_t>(crc >> 8);
  return n + FRAME_OVERHEAD;
}

std::size_t BuildFrame(uint8_t* out, std::size_t capacity, uint8_t command, uint8_t sequence,
                       std::span<const uint8_t> payload) {
  const std::size_t n = payload.size();
  if (n > 0xFFFF || n + FRAME_OVERHEAD > capacity) return 0;
  WriteFrameHeader(out, command, sequence, n);
  if (n != 0) std::memcpy(out + FRAME_HEADER_SIZE, payload.data(), n);
  return SealFrame(out, n);
}

TxFrame::TxFrame() : buf_(new uint8_t[TX_FRAME_CAPACITY]()) {}

std::span<const uint8_t> TxFrame::Build(uint8_t command, std::span<const uint8_t> payload) {
  return {buf_.get(), BuildFrame(buf_.get(), TX_FRAME_CAPACITY, command, 0, payload)};
}

std::span<const uint8_t> TxFrame::BuildConnect() {
  static constexpr uint8_t kZero[] = {0x00};
  return Build(CMD_CONNECT, kZero);
}

std::span<const uint8_t> TxFrame::BuildEraseAck() {
  static constexpr uint8_t kZero[] = {0x00};
  return Build(CMD_ERASE_ACK, kZero);
}

std::span<const uint8_t> TxFrame::BuildStart(uint32_t imageLength) {
  uint8_t payload[8];
  PutU32(payload, imageLength);
  PutU32(payload + 4, APP_START_ADDRESS);
  return Build(CMD_START, payload);
}

}  // namespace kyt
