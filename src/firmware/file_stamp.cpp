#include "firmware/file_stamp.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "base/crc32.h"
#include "base/utf8_path.h"
#include "firmware/image_loader.h"
#include "platform/file_reader.h"

namespace kyt {

FileStamp ReadFileStamp(const std::string& utf8Path) {
  FileStamp stamp;
  // The reader opens nothing but a regular file, so a FIFO is never waited
  // on and a device never touched.
  platform::FileReader file;
  std::string error;
  if (!file.Open(utf8Path, &error)) return stamp;
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(PathFromUtf8(utf8Path), ec);
  if (ec) return stamp;
  // As far as the loader reads, and no further: a huge or endless file
  // costs no more than one the loader takes whole, and what lies beyond
  // takes no part in a load anyway.
  std::array<char, 64 * 1024> block;
  uint32_t crc = 0;
  for (uint64_t left = FIRMWARE_TEXT_MAX + 1; left > 0;) {
    const std::ptrdiff_t got =
        file.Read({block.data(), static_cast<std::size_t>(std::min<uint64_t>(block.size(), left))}, &error);
    if (got < 0) return stamp;
    if (got == 0) break;
    crc = Crc32(reinterpret_cast<const uint8_t*>(block.data()), static_cast<std::size_t>(got), crc);
    left -= static_cast<uint64_t>(got);
  }
  stamp.regular = true;
  stamp.size = file.size();
  stamp.bytesRead = file.bytesRead();
  stamp.modified = static_cast<int64_t>(time.time_since_epoch().count());
  stamp.crc = crc;
  return stamp;
}

}  // namespace kyt
