// What goes over the line, as bytes, for tests that play one side of it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "firmware/firmware_image.h"
#include "protocol/frame.h"

namespace kyt::test {

// A whole frame around `payload`.
inline std::vector<uint8_t> FrameOf(uint8_t command, uint8_t sequence, std::span<const uint8_t> payload) {
  std::vector<uint8_t> f(payload.size() + FRAME_OVERHEAD);
  if (BuildFrame(f.data(), f.size(), command, sequence, payload) != f.size()) std::abort();
  return f;
}
inline std::vector<uint8_t> FrameOf(uint8_t command, uint8_t sequence, std::initializer_list<uint8_t> payload) {
  return FrameOf(command, sequence, std::span<const uint8_t>(payload.begin(), payload.size()));
}

// Little-endian words, as status codes and requests carry them. The bytes
// are sized once and written in place: growing the vector word by word made
// GCC 12 warn of a write past its end (-Wstringop-overflow) that could not
// happen.
inline std::vector<uint8_t> U32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out(words.size() * 4);
  uint8_t* at = out.data();
  for (uint32_t w : words) {
    PutU32(at, w);
    at += 4;
  }
  return out;
}

// An image of exactly `bytes`, as the loader would hand it over.
inline std::shared_ptr<const FirmwareImage> ImageOf(std::vector<uint8_t> bytes) {
  auto image = std::make_shared<FirmwareImage>();
  image->bytes = std::move(bytes);
  return image;
}

}  // namespace kyt::test
