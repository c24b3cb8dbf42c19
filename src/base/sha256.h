// SHA-256 (FIPS 180-4), for the record of what was flashed: the digest that
// `sha256sum` prints for the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kyt {

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, std::size_t size);
  // The digest of everything passed to Update; the object is spent after.
  [[nodiscard]] std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  uint64_t total_ = 0;
};

// The digest of `size` bytes as 64 lowercase hex digits.
[[nodiscard]] std::string Sha256Hex(const uint8_t* data, std::size_t size);

}  // namespace kyt
