// The checksum takes eight bytes a round; every count, so every remainder
// after the rounds, and the longest host frames must give what the plain
// byte step gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/frame.h"
#include "support/hex_builder.h"

namespace kyt {
namespace {

uint16_t ByByteStep(const std::vector<uint8_t>& frame, std::size_t count) {
  uint16_t crc = CHECKSUM_START;
  for (std::size_t i = 1; i < count; ++i) crc = ChecksumStep(crc, frame[i]);
  return ChecksumStep(crc, CHECKSUM_EXTRA[frame[5]]);
}

TEST(FrameChecksum, EqualsTheByteStepForEveryShortCount) {
  for (uint32_t seed = 1; seed <= 64; ++seed) {
    const std::vector<uint8_t> frame = test::PatternBytes(8 + 80, seed);
    for (std::size_t count = 6; count <= frame.size(); ++count) {
      ASSERT_EQ(FrameChecksum(frame.data(), count), ByByteStep(frame, count))
          << "seed " << seed << " count " << count;
    }
  }
}

TEST(FrameChecksum, EqualsTheByteStepForLongFrames) {
  struct Case {
    const char* name;
    std::size_t count;
  };
  const Case cases[] = {
      {"data frame of a 4096-byte chunk", 8 + 4 + 4096},
      {"largest payload the length field can say", 8 + 65535},
      {"largest host frame less its checksum", TX_FRAME_CAPACITY - 2},
      {"one byte past a round", 8 + 4 + 4096 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t seed : {1u, 2u, 3u}) {
      std::vector<uint8_t> frame = test::PatternBytes(c.count, seed);
      EXPECT_EQ(FrameChecksum(frame.data(), c.count), ByByteStep(frame, c.count));
      // All 0xFF (an image's unwritten flash) and all 0x00.
      std::fill(frame.begin() + 8, frame.end(), 0xFF);
      EXPECT_EQ(FrameChecksum(frame.data(), c.count), ByByteStep(frame, c.count));
      std::fill(frame.begin() + 8, frame.end(), 0x00);
      EXPECT_EQ(FrameChecksum(frame.data(), c.count), ByByteStep(frame, c.count));
    }
  }
}

}  // namespace
}  // namespace kyt
