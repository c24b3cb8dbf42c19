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
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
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

bool AppendFile::Append(std::string_view line, std::string* error) {
  if (handle_ == -1) {
    *error = std::strerror(EBADF);
    return false;
  }
  const int fd = static_cast<int>(handle_);
  std::string whole(line);
  whole += '\n';
  for (;;) {
    const ssize_t n = ::write(fd, whole.data(), whole.size());
    if (n == static_cast<ssize_t>(whole.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n >= 0) {
      // A full disk took part of the line: end it, so the next one stands
      // on a line of its own.
      (void)!::write(fd, "\n", 1);
      *error = std::strerror(ENOSPC);
    } else {
      *error = std::strerror(errno);
    }
    return false;
  }
}

void AppendFile::Close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace kyt::platform
