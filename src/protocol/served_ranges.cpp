#include "protocol/served_ranges.h"

#include <algorithm>

namespace kyt {

void ServedRanges::Add(uint32_t begin, uint32_t end) {
  if (begin >= end) return;
  // In order: the piece continues the last range or follows it.
  if (ranges_.empty() || begin > ranges_.back().second) {
    ranges_.emplace_back(begin, end);
    count_ += end - begin;
    return;
  }
  if (begin >= ranges_.back().first) {
    auto& last = ranges_.back();
    if (end > last.second) {
      count_ += end - last.second;
      last.second = end;
    }
    return;
  }
  // Anywhere else: merge with every range it touches or overlaps.
  auto from = std::lower_bound(ranges_.begin(), ranges_.end(), begin,
                               [](const auto& r, uint32_t at) { return r.second < at; });
  auto to = from;
  uint32_t lo = begin;
  uint32_t hi = end;
  while (to != ranges_.end() && to->first <= end) {
    lo = std::min(lo, to->first);
    hi = std::max(hi, to->second);
    count_ -= to->second - to->first;
    ++to;
  }
  count_ += hi - lo;
  from = ranges_.erase(from, to);
  ranges_.insert(from, {lo, hi});
}

ServedRanges::Missing ServedRanges::NeverServed(std::span<const uint8_t> image) const {
  Missing m;
  const auto size = static_cast<uint32_t>(image.size());
  auto scan = [&](uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
      if (image[i] == 0xFF) continue;
      if (m.bytes == 0) m.first = i;
      ++m.bytes;
    }
  };
  uint32_t at = 0;
  for (const auto& [begin, end] : ranges_) {
    if (begin >= size) break;
    scan(at, begin);
    at = std::max(at, end);
  }
  if (at < size) scan(at, size);
  return m;
}

}  // namespace kyt
