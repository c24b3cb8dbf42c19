// Reading a file from start to end, as the firmware loader does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kyt::platform {

// One regular file open for reading. Not thread-safe; closes itself.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader() { Close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens `path` (UTF-8; a link is followed). Refuses a missing or
  // unreadable file with the system's reason in *error, and anything that
  // is not a regular file (a folder, a device, a terminal, a FIFO) with
  // "not a regular file (...)" naming what it is: that is known before it
  // is opened, so a FIFO is never waited on and a device never touched.
  [[nodiscard]] bool Open(const std::string& path, std::string* error);
  // Reads up to buffer.size() bytes. Returns how many were read, 0 at the
  // end of the file, -1 on a failure (the system's reason in *error).
  [[nodiscard]] std::ptrdiff_t Read(std::span<char> buffer, std::string* error);
  // Bytes that Read has returned since the file was opened (counted on
  // across a Rewind), so that a caller can tell how much it read.
  [[nodiscard]] uint64_t bytesRead() const { return bytesRead_; }
  // Goes back to the start of the file, to read it again.
  [[nodiscard]] bool Rewind(std::string* error);
  void Close();

  // The size of the file when it was opened.
  [[nodiscard]] uint64_t size() const { return size_; }

 private:
  std::intptr_t handle_ = -1;  // the system's handle of the file; -1 when closed
  uint64_t size_ = 0;
  uint64_t bytesRead_ = 0;
};

// Asks the system to map the pages of [begin, begin + length) now, in one
// call, before they are first written: on some virtual machines a fault per
// page costs more than the writes. A hint only; where the system has no such
// call the pages are mapped as they are touched.
void MapAhead(void* begin, std::size_t length);

}  // namespace kyt::platform
