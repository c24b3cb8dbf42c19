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
  // Appends `line` and a line end. False with the reason in *error; a line
  // that went out only in part is ended, so the next one starts on its own.
  [[nodiscard]] bool Append(std::string_view line, std::string* error);
  void Close();
  [[nodiscard]] bool IsOpen() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // the system's handle of the file; -1 when closed
};

}  // namespace kyt::platform
