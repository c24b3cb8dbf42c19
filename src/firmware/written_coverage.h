// Which bytes of the image data records have written, so that a record that
// gives a written byte another value is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kyt {

// While records come in ascending order, the usual case, the written bytes
// are runs, and the last run always reaches the image's end: a record right
// at the end costs nothing here, and one past it only closes the run before
// it. The first record that lands below the image's end turns the runs into
// a bitmap (one bit per image byte), which then follows every write.
class WrittenCoverage {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Whether every write must be marked (a record right at the end too).
  [[nodiscard]] bool bitmap() const { return bitmap_; }

  // [offset, end) lies past `size`, the image's end before it, or right at
  // it once bitmap() holds.
  void AddPastEnd(std::size_t size, std::size_t offset, std::size_t end) {
    if (bitmap_) {
      SetBits(offset, end);
      return;
    }
    if (runStart_ < size) runs_.emplace_back(runStart_, size);
    runStart_ = offset;
  }

  // [offset, end) starts below bytes.size(), the image's end. Returns the
  // first offset in it that a record wrote before with another byte than
  // `data` gives, or kNone after marking them all written.
  [[gnu::noinline]] std::size_t AddBelowEnd(const std::vector<uint8_t>& bytes, std::size_t offset,
                                            std::size_t end, const uint8_t* data);

 private:
  // Makes the bitmap reach `to` bytes.
  void Cover(std::size_t to);
  void SetBits(std::size_t from, std::size_t to);

  std::vector<std::pair<std::size_t, std::size_t>> runs_;  // [from, to), ascending, before the last
  std::size_t runStart_ = 0;  // the last run, which reaches the image's end
  std::vector<uint64_t> bits_;
  bool bitmap_ = false;
};

}  // namespace kyt
