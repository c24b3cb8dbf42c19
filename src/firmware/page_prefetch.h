// Has the memory of a growing image mapped just ahead of its writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kyt {

// Fresh memory costs a page fault per page on first touch, dearly on some
// virtual machines; one call maps a run of pages at once, a little ahead of
// the image's end, so that no more memory is touched than the image needs.
class PagePrefetch {
 public:
  // Makes room for `bytes` to reach `end` bytes and has the memory for it
  // mapped ahead of the writes.
  void Grow(std::vector<uint8_t>& bytes, std::size_t end) {
    // Mostly there is room, already mapped.
    if (end > mappedEnd_ || bytes.data() != mappedBase_) [[unlikely]] MapUpTo(bytes, end);
  }

 private:
  [[gnu::noinline]] void MapUpTo(std::vector<uint8_t>& bytes, std::size_t end);

  const uint8_t* mappedBase_ = nullptr;  // the buffer that mappedEnd_ is about
  std::size_t mappedEnd_ = 0;            // bytes of it known to be mapped
};

}  // namespace kyt
