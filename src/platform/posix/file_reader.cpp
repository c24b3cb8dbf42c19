#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kyt::platform {
namespace {

// Why a file of this mode is not read.
std::string NotRegular(mode_t mode) {
  const char* what = S_ISDIR(mode)    ? "a folder"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "of an unknown kind";
  return std::string("not a regular file (") + what + ")";
}

}  // namespace

bool FileReader::Open(const std::string& path, std::string* error) {
  Close();
  // What the name stands for is asked first, so that nothing but a regular
  // file is ever opened: a terminal or a serial line is not touched.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = NotRegular(st.st_mode);
    return false;
  }
  // Should a FIFO or a device take the name meanwhile: non-blocking, so a
  // FIFO cannot hang the program, and no terminal becomes the controlling
  // one, before fstat tells what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (::fstat(fd, &st) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = NotRegular(st.st_mode);
    ::close(fd);
    return false;
  }
  handle_ = fd;
  bytesRead_ = 0;
  size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

std::ptrdiff_t FileReader::Read(std::span<char> buffer, std::string* error) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (got >= 0) {
      bytesRead_ += static_cast<uint64_t>(got);
      return got;
    }
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return -1;
  }
}

bool FileReader::Rewind(std::string* error) {
  if (::lseek(static_cast<int>(handle_), 0, SEEK_SET) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

void FileReader::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  size_ = 0;
}

void MapAhead(void* begin, std::size_t length) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(begin) & ~(page - 1);
  // Both ends round down: with 4096-byte pages, begin 0x1800 and length 0x2000 give 0x1000 to
  // 0x3000, and the partly used last page is mapped when touched.
  const auto to = (reinterpret_cast<std::uintptr_t>(begin) + length) & ~(page - 1);
  // Kernels before 5.14 refuse it; the pages then fault in as usual.
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)length;
#endif
}

}  // namespace kyt::platform
