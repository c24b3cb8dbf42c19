// What a file was on disk at one moment, to tell later whether it changed.
#pragma once

#include <cstdint>
#include <string>

namespace kyt {

struct FileStamp {
  bool regular = false;    // false: missing, unreadable or not a regular file
  uint64_t size = 0;
  int64_t modified = 0;    // last write time, in the file system's own ticks
  uint32_t crc = 0;        // CRC-32 of the whole content

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Reads the stamp of the file at `utf8Path` now: its size, its time and a checksum of its
// whole content. Anything but a regular file that can be read whole gives a
// stamp with `regular` false.
[[nodiscard]] FileStamp ReadFileStamp(const std::string& utf8Path);

}  // namespace kyt
