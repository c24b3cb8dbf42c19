/*
 * Checks a record that starts below the image's end against the bytes already written, and marks
 * written bytes in 64-bit words.
 */
#include "firmware/written_coverage.h"

#include <algorithm>

namespace kyt {

std::size_t WrittenCoverage::AddBelowEnd(const std::vector<uint8_t>& bytes, std::size_t offset,
                                         std::size_t end, const uint8_t* data) {
  if (!bitmap_) {
    bitmap_ = true;
    for (const auto& [from, to] : runs_) SetBits(from, to);
    // The last run is not in runs_, so it is added here, up to the image's end before this record.
    SetBits(runStart_, bytes.size());
    runs_ = {};
  }
  const std::size_t upTo = std::min(end, bytes.size());
  Cover(upTo);
  // An unmarked byte holds only fill, so a difference there is no clash.
  for (std::size_t k = offset; k < upTo; ++k) {
    if ((bits_[k / 64] >> (k % 64) & 1) != 0 && bytes[k] != data[k - offset]) return k;
  }
  SetBits(offset, end);
  return kNone;
}

void WrittenCoverage::Cover(std::size_t to) {
  const std::size_t words = (to + 63) / 64;
  if (bits_.size() < words) bits_.resize(std::max(words, 2 * bits_.size()), 0);
}

void WrittenCoverage::SetBits(std::size_t from, std::size_t to) {
  if (from >= to) return;  // a record without data
  Cover(to);
  const std::size_t first = from / 64;
  const std::size_t last = (to - 1) / 64;
  // For [70, 130), head covers bits 6 to 63 of word 1 and tail bits 0 and 1 of word 2.
  const uint64_t head = ~uint64_t{0} << (from % 64);
  const uint64_t tail = ~uint64_t{0} >> (63 - (to - 1) % 64);
  if (first == last) {
    bits_[first] |= head & tail;
    return;
  }
  bits_[first] |= head;
  for (std::size_t w = first + 1; w < last; ++w) bits_[w] = ~uint64_t{0};
  bits_[last] |= tail;
}

}  // namespace kyt
