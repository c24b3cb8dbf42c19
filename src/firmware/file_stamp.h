// What a file was on disk at one moment, to tell later whether it changed.
#pragma once

#include <cstdint>
#include <string>

namespace kyt {

struct FileStamp {
  bool regular = false;    // false: missing, unreadable or not a regular file
  uint64_t size = 0;       // as the system gives it (0 for some of its own files)
  uint64_t bytesRead = 0;  // of the content, at most FIRMWARE_TEXT_MAX + 1
  int64_t modified = 0;    // last write time, in the file system's own ticks
  uint32_t crc = 0;        // CRC-32 of the bytes read

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Reads the stamp of the file at `utf8Path` now: its size, its time and a
// checksum of its content as far as the loader reads it (FIRMWARE_TEXT_MAX
// bytes and one more), so that a huge or endless file is done with as soon
// as one the loader takes whole. Anything but a regular file that can be
// read that far gives a stamp with `regular` false.
[[nodiscard]] FileStamp ReadFileStamp(const std::string& utf8Path);

}  // namespace kyt
