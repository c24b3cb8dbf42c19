#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kyt::platform {
namespace {

constexpr const char* kNotRegular = "not a regular file";

}  // namespace

bool AppendFile::Open(const std::string& path, std::string* error) {
  Close();
  // Only a regular file is a record. A FIFO would make the open wait for a
  // reader and every line for room; a device takes lines where a file would
  // keep them. What is there is looked at before it is opened, and the open
  // itself never waits; what it opened is looked at again.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    *error = kNotRegular;
    return false;
  }
  // Read access too, to see whether the file ends with a line end; a file
  // that only lets us write is appended to all the same.
  constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0644);
  readable_ = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0644);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *error = kNotRegular;
    return false;
  }
  handle_ = fd;
  return true;
}

bool AppendFile::EndsWithLineEnd() const {
  const int fd = static_cast<int>(handle_);
  struct stat info {};
  if (!readable_ || ::fstat(fd, &info) != 0 || info.st_size == 0) return true;
  char last = 0;
  return ::pread(fd, &last, 1, info.st_size - 1) != 1 || last == '\n';
}

bool AppendFile::Append(std::string_view line, std::string* error) {
  if (handle_ == -1) {
    *error = std::strerror(EBADF);
    return false;
  }
  const int fd = static_cast<int>(handle_);
  std::string whole;
  if (cut_ || !EndsWithLineEnd()) whole += '\n';
  whole += line;
  whole += '\n';
  std::size_t done = 0;
  while (done < whole.size()) {
    const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    *error = std::strerror(n < 0 ? errno : ENOSPC);
    // Part of the line went out: it is ended now if there is room for that,
    // else before the next line (which the file's last byte also tells a
    // later writer).
    if (done > 0) cut_ = whole[done - 1] != '\n' && ::write(fd, "\n", 1) != 1;
    return false;
  }
  cut_ = false;
  return true;
}

void AppendFile::Close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
  readable_ = false;
  cut_ = false;
}

}  // namespace kyt::platform
