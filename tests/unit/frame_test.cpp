/*
 * Checks the frame checksum and the frame builders against each other and against fixed byte
 * sequences. The byte step is first tied to a known CRC value and the extra table to spot values;
 * FrameChecksum is then compared with the byte step, and complete frames with their expected
 * bytes. That order helps when several tests fail: a fault in the step or the table also shows up
 * in the later ones.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kyt {
namespace {

using Bytes = std::vector<uint8_t>;

// Makes an owning copy because std::span has no operator== for the comparisons below.
Bytes ToBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(ChecksumStep, GivesThePublishedCrc16Mcrf4xxCheckValue) {
  // CRC-16/MCRF4XX starts at 0xFFFF and has no final XOR, so the running value is compared
  // directly.
  uint16_t crc = 0xFFFF;
  for (char c : std::string("123456789")) crc = ChecksumStep(crc, static_cast<uint8_t>(c));
  EXPECT_EQ(crc, 0x6F91);
}

TEST(ChecksumExtra, SpotValuesFromTheDeviceTable) {
  EXPECT_EQ(CHECKSUM_EXTRA[0], 50);
  EXPECT_EQ(CHECKSUM_EXTRA[7], 119);
  // Entries 3 and 8 are both 0, which SequencesWithEqualTableEntriesStillDiffer relies on.
  EXPECT_EQ(CHECKSUM_EXTRA[3], 0);
  EXPECT_EQ(CHECKSUM_EXTRA[8], 0);
  EXPECT_EQ(CHECKSUM_EXTRA[39], 254);
  EXPECT_EQ(CHECKSUM_EXTRA[136], 1);
  EXPECT_EQ(CHECKSUM_EXTRA[180], 52);
  EXPECT_EQ(CHECKSUM_EXTRA[249], 204);
  EXPECT_EQ(CHECKSUM_EXTRA[254], 46);
  EXPECT_EQ(CHECKSUM_EXTRA[255], 0);
  // The sum notices a changed entry that the spot values miss, unless several changes cancel out.
  unsigned sum = 0;
  for (uint8_t v : CHECKSUM_EXTRA) sum += v;
  EXPECT_EQ(sum, 17088u);  // the sum of the whole printed table
}

// The table-driven checksum against the plain byte step, over many frames.
TEST(FrameChecksum, EqualsTheByteStepForEveryLengthAndSequence) {
  Bytes frame(8 + 300);
  uint32_t x = 12345;
  // The comma operator first advances x, then yields x >> 16, so the byte is bits 16 to 23 of the
  // new value. The low bits of such a generator repeat after short periods and would make a poor
  // pattern.
  for (auto& b : frame) b = static_cast<uint8_t>(x = x * 1103515245 + 12345, x >> 16);
  for (unsigned seq = 0; seq < 256; ++seq) {
    frame[5] = static_cast<uint8_t>(seq);
    // 6 is the smallest count that still covers the sequence byte at index 5.
    for (uint16_t count : {6, 8, 9, 12, 72, 300}) {
      uint16_t crc = CHECKSUM_START;
      // Starts at 1 because the first sync byte is left out. The table entry chosen by the
      // sequence byte goes in last, after all the counted bytes.
      for (unsigned i = 1; i < count; ++i) crc = ChecksumStep(crc, frame[i]);
      crc = ChecksumStep(crc, CHECKSUM_EXTRA[frame[5]]);
      ASSERT_EQ(FrameChecksum(frame.data(), count), crc) << "seq " << seq << " count " << count;
    }
  }
}

// A complete frame with its checksum; the name becomes part of the test name.
struct WorkedFrame {
  const char* name;
  Bytes wire;
};

class WorkedFrames : public ::testing::TestWithParam<WorkedFrame> {};

TEST_P(WorkedFrames, ChecksumMatchesTheBytesOnTheWire) {
  const Bytes& w = GetParam().wire;
  // The count leaves out the two checksum bytes, which are stored low byte first.
  const uint16_t crc = FrameChecksum(w.data(), static_cast<uint16_t>(w.size() - 2));
  EXPECT_EQ(crc & 0xFF, w[w.size() - 2]);
  EXPECT_EQ(crc >> 8, w[w.size() - 1]);
}

TEST_P(WorkedFrames, BuildFrameReproducesThem) {
  const Bytes& w = GetParam().wire;
  // The output has exactly the frame's size, so this also shows that a frame may fill its buffer
  // to the last byte. The payload is what remains after 8 header and 2 checksum bytes: 18 - 10 = 8
  // for HostStart0x1234.
  Bytes out(w.size());
  const std::size_t n = BuildFrame(out.data(), out.size(), w[4], w[5],
                                   std::span<const uint8_t>(w).subspan(8, w.size() - 10));
  EXPECT_EQ(n, w.size());
  EXPECT_EQ(out, w);
}

// The lambda supplies the test names, which gtest requires to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Protocol, WorkedFrames,
    ::testing::Values(
        WorkedFrame{"HostConnect", {0xFE, 0x55, 0xAA, 0xFD, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x83, 0xAF}},
        WorkedFrame{"HostEraseAck", {0xFE, 0x55, 0xAA, 0xFD, 0x02, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x5A}},
        WorkedFrame{"HostStart0x1234",
                    {0xFE, 0x55, 0xAA, 0xFD, 0x01, 0x00, 0x08, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00,
                     0x00, 0x02, 0x08, 0x57, 0xE8}},
        WorkedFrame{"DeviceStatusSeq7EraseDone",
                    {0xFE, 0x55, 0xAA, 0xFD, 0x00, 0x07, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00, 0x17,
                     0x7B}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TxFrame, BuildsTheHostFramesByteForByte) {
  TxFrame tx;
  EXPECT_EQ(ToBytes(tx.BuildConnect()),
            (Bytes{0xFE, 0x55, 0xAA, 0xFD, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x83, 0xAF}));
  EXPECT_EQ(ToBytes(tx.BuildEraseAck()),
            (Bytes{0xFE, 0x55, 0xAA, 0xFD, 0x02, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x5A}));
  // The argument 0x1234 is sent as a 32-bit value, low byte first: 34 12 00 00. The second word,
  // 0x08020000, is put in by the builder.
  EXPECT_EQ(ToBytes(tx.BuildStart(0x1234)),
            (Bytes{0xFE, 0x55, 0xAA, 0xFD, 0x01, 0x00, 0x08, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00,
                   0x00, 0x02, 0x08, 0x57, 0xE8}));
}

TEST(TxFrame, DataFrameCarriesOffsetAndBytesAndVerifies) {
  TxFrame tx;
  const Bytes chunk = {1, 2, 3, 4, 5};
  // The callback writes the chunk straight into the frame, behind the 8-byte header and the 4-byte
  // offset. With 5 bytes the length field says 4 + 5 = 9, the checksum sits at index 17 and the
  // frame has 8 + 9 + 2 = 19 bytes.
  const auto f = tx.BuildData(0x01020304, 5, [&](uint8_t* p) { std::memcpy(p, chunk.data(), 5); });
  ASSERT_EQ(f.size(), 19u);
  EXPECT_EQ(f[4], CMD_DATA);
  EXPECT_EQ(f[6] | f[7] << 8, 9);
  EXPECT_EQ(GetU32(f.data() + 8), 0x01020304u);
  EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 17), chunk);
  const uint16_t crc = FrameChecksum(f.data(), 17);
  EXPECT_EQ(f[17] | f[18] << 8, crc);
}

TEST(TxFrame, LargestChunkFillsTheBufferExactly) {
  TxFrame tx;
  const auto f = tx.BuildData(0, TX_MAX_CHUNK, [](uint8_t* p) { std::memset(p, 0xAB, TX_MAX_CHUNK); });
  EXPECT_EQ(f.size(), TX_FRAME_CAPACITY);
  EXPECT_EQ(FrameChecksum(f.data(), f.size() - 2), f[f.size() - 2] | f[f.size() - 1] << 8);
  // One byte too many gives an empty span, and the refusal must come before the callback runs,
  // since that would write past the buffer.
  EXPECT_TRUE(tx.BuildData(0, TX_MAX_CHUNK + 1, [](uint8_t*) { FAIL() << "must not fill"; }).empty());
}

TEST(FrameChecksum, FirstSyncByteNeverCounts) {
  Bytes f = {0xFE, 0x55, 0xAA, 0xFD, 0x00, 0x07, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00};
  const uint16_t base = FrameChecksum(f.data(), 12);
  for (unsigned v = 0; v < 256; ++v) {
    f[0] = static_cast<uint8_t>(v);
    ASSERT_EQ(FrameChecksum(f.data(), 12), base);
  }
}

TEST(FrameChecksum, EveryOtherByteAndEveryBitCounts) {
  // Byte 5 enters the checksum twice, as itself and through the table entry it selects, so its
  // flips also check that the two effects do not cancel here.
  const Bytes f = {0xFE, 0x55, 0xAA, 0xFD, 0x03, 0x09, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  const uint16_t base = FrameChecksum(f.data(), 16);
  for (std::size_t i = 1; i < f.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes g = f;
      g[i] ^= static_cast<uint8_t>(1 << bit);
      EXPECT_NE(FrameChecksum(g.data(), 16), base) << "byte " << i << " bit " << bit;
    }
  }
}

TEST(FrameChecksum, SequencesWithEqualTableEntriesStillDiffer) {
  Bytes a = {0xFE, 0x55, 0xAA, 0xFD, 0x00, 3, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00};
  Bytes b = a;
  b[5] = 8;
  // Makes sure the premise holds: with equal entries, the difference can come only from the
  // sequence byte itself.
  ASSERT_EQ(CHECKSUM_EXTRA[3], CHECKSUM_EXTRA[8]);
  EXPECT_NE(FrameChecksum(a.data(), 12), FrameChecksum(b.data(), 12));
}

TEST(BuildFrame, RefusesWhatDoesNotFit) {
  // Header and checksum take 10 bytes, so 11 payload bytes need 21 and are refused with 0, while
  // 10 fill the 20 exactly.
  Bytes out(20);
  const Bytes payload(11);
  EXPECT_EQ(BuildFrame(out.data(), out.size(), CMD_STATUS, 0, payload), 0u);
  EXPECT_EQ(BuildFrame(out.data(), out.size(), CMD_STATUS, 0, Bytes(10)), 20u);
}

}  // namespace
}  // namespace kyt
