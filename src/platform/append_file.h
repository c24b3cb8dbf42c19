// A file that is only ever appended to, one whole line at a time, by any
// number of programs at once (the upgrade record).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kyt::platform {

// Each line goes out in one write at the file's end as it is then, so lines
// written at once by several devices, or by several programs on one file,
// never interleave. Not thread-safe; closes itself.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` (UTF-8), creating it (readable by all, writable by its
  // owner) when it is not there. False with the system's reason in *error,
  // or "not a regular file" for a FIFO, a device or a folder, which is
  // refused without waiting on it.
  [[nodiscard]] bool Open(const std::string& path, std::string* error);
  // Appends `line` and a line end. False with the reason in *error when the
  // line did not go out whole: it then counts as not written. Every line
  // stands alone: when the file does not end with a line end (a line cut
  // short by a full disk, here or by an earlier writer), one is written
  // first.
  [[nodiscard]] bool Append(std::string_view line, std::string* error);
  void Close();
  [[nodiscard]] bool IsOpen() const { return handle_ != -1; }

 private:
  // Whether the file's last byte is a line end (an empty file counts as
  // one); true when it cannot be read.
  [[nodiscard]] bool EndsWithLineEnd() const;

  std::intptr_t handle_ = -1;  // the system's handle of the file; -1 when closed
  bool readable_ = false;      // the handle can also read the file's last byte
  bool cut_ = false;           // a line of ours went out in part, without its line end
};

}  // namespace kyt::platform
