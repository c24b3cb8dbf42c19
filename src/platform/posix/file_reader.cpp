/*
 * Reads one regular file through a raw descriptor, and separately maps memory ahead of its first
 * use. Open must succeed before Read or Rewind; Read moves on from where the last one stopped
 * until it returns 0.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kyt::platform {

bool FileReader::Open(const std::string& path, std::string* error) {
  Close();
  // Non-blocking, so that a FIFO that happens to carry the name cannot hang
  // the program before fstat tells what it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Opening a folder read-only succeeds, so the system gives no error for it and EISDIR is
    // filled in here.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
    ::close(fd);
    *error = std::strerror(err);
    return false;
  }
  handle_ = fd;
  size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

std::ptrdiff_t FileReader::Read(std::span<char> buffer, std::string* error) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    // May be fewer bytes than the buffer holds; only 0 means the end.
    if (got >= 0) return got;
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
