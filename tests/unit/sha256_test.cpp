// SHA-256 against the published test vectors (FIPS 180-4 examples and the
// NIST one-million-'a' message), fed whole and in awkward pieces.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/sha256.h"

namespace kyt {
namespace {

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};
// Prints the name alone; a failure would otherwise dump the message, which for MillionA is a
// million characters.
void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, MatchWholeAndInPieces) {
  const Vector& v = GetParam();
  const auto* bytes = reinterpret_cast<const uint8_t*>(v.message.data());
  EXPECT_EQ(Sha256Hex(bytes, v.message.size()), v.digest);
  // The same bytes in pieces of 1, 63 and 65 bytes, across block edges.
  for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{65}}) {
    SCOPED_TRACE(piece);
    Sha256 sha;
    // An empty message never enters this loop, so the Empty case also covers Finish without an
    // Update.
    for (std::size_t at = 0; at < v.message.size(); at += piece) {
      // The last piece is cut to what is left: a million bytes in pieces of 63 make 15,873 full
      // pieces and one single byte.
      sha.Update(bytes + at, std::min(piece, v.message.size() - at));
    }
    std::string hex;
    for (uint8_t b : sha.Finish()) {
      // Two hex digits and the terminating zero. The %02x keeps a leading zero, without which the
      // text would come out shorter than the 64 digits of the digest.
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    EXPECT_EQ(hex, v.digest);
  }
}

// TwoBlocks is 56 bytes long: with the padding byte and the 8-byte length it no longer fits one
// 64-byte block, so the padding spills into a second.
INSTANTIATE_TEST_SUITE_P(
    Published, Sha256Vectors,
    ::testing::Values(
        Vector{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"MillionA", std::string(1'000'000, 'a'),
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kyt
