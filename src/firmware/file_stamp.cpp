#include "firmware/file_stamp.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/crc32.h"
#include "base/utf8_path.h"

namespace kyt {

FileStamp ReadFileStamp(const std::string& utf8Path) {
  namespace fs = std::filesystem;
  const fs::path path = PathFromUtf8(utf8Path);
  FileStamp stamp;
  std::error_code ec;
  // Only a regular file is opened, so that a FIFO is never waited on.
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return stamp;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return stamp;
  std::ifstream in(path, std::ios::binary);
  if (!in) return stamp;
  std::array<char, 64 * 1024> block;
  uint64_t size = 0;
  uint32_t crc = 0;
  while (in) {
    in.read(block.data(), block.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    crc = Crc32(reinterpret_cast<const uint8_t*>(block.data()), got, crc);
    size += got;
  }
  if (in.bad()) return stamp;
  stamp.regular = true;
  stamp.size = size;
  stamp.modified = static_cast<int64_t>(time.time_since_epoch().count());
  stamp.crc = crc;
  return stamp;
}

}  // namespace kyt
