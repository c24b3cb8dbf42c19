#include "firmware/page_prefetch.h"

#include <algorithm>

#include "platform/file_reader.h"

namespace kyt {

void PagePrefetch::MapUpTo(std::vector<uint8_t>& bytes, std::size_t end) {
  if (end > bytes.capacity()) bytes.reserve(std::max(end, 2 * bytes.capacity()));
  if (bytes.data() != mappedBase_) {
    mappedBase_ = bytes.data();
    mappedEnd_ = bytes.size();  // a new buffer: what was copied into it is mapped
  }
  if (end <= mappedEnd_) return;
  constexpr std::size_t kAhead = 256 * 1024;
  const std::size_t upTo = std::min(bytes.capacity(), end + kAhead);
  platform::MapAhead(bytes.data() + mappedEnd_, upTo - mappedEnd_);
  mappedEnd_ = upTo;
}

}  // namespace kyt
