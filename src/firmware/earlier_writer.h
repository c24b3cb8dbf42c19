// The line of the record that first wrote an image byte which a later
// record gives another value: found by reading the text of the load again,
// on failure only, so that the load itself keeps no line of any record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "firmware/hex_addressing.h"
#include "firmware/hex_decoder.h"

namespace kyt {

// Reads the text up to the record on `laterLine`, for the last data record
// before it that wrote image byte `offset`.
class EarlierWriter {
 public:
  EarlierWriter(std::size_t offset, uint32_t laterLine) : offset_(offset), laterLine_(laterLine) {}

  // Decodes `text`, which follows the text fed before; false once done.
  bool Feed(std::span<const char> text);
  // 0 when the text no longer holds such a record (it changed meanwhile).
  [[nodiscard]] uint32_t line() const { return line_; }

 private:
  HexDecoder decoder_;
  Addressing at_;
  std::size_t offset_;
  uint32_t laterLine_;
  uint32_t line_ = 0;
  bool done_ = false;
};

}  // namespace kyt
