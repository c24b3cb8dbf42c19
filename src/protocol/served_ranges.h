// Which bytes of an image a host has served: the pieces of answered data
// requests, kept as sorted, disjoint ranges. A device that asks for its
// image in order costs one comparison per request.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kyt {

class ServedRanges {
 public:
  // What of an image was never served, 0xFF (erased flash) left out.
  struct Missing {
    uint64_t bytes = 0;  // how many
    uint32_t first = 0;  // the offset of the first; 0 when none
  };

  void Clear() {
    ranges_.clear();
    count_ = 0;
  }
  // Bytes [begin, end) were served; empty ranges change nothing.
  void Add(uint32_t begin, uint32_t end);
  // How many distinct bytes were served.
  [[nodiscard]] uint64_t count() const { return count_; }
  // The bytes of `image` other than 0xFF that lie in no served range.
  [[nodiscard]] Missing NeverServed(std::span<const uint8_t> image) const;
  // The ranges, in order, none touching another.
  [[nodiscard]] const std::vector<std::pair<uint32_t, uint32_t>>& ranges() const { return ranges_; }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
  uint64_t count_ = 0;
};

}  // namespace kyt
