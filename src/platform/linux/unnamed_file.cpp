// Files without a name (O_TMPFILE), linked in once complete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/file_writing.h"

namespace kyt::platform {
namespace {

// Gives the unnamed file `fd` the name `name`; fails with EEXIST when the
// name is taken. 0, kCannotLink or an errno.
int LinkUnnamed(int fd, const std::string& name) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return err;
  // No /proc: linking the descriptor itself needs a privilege most users lack.
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == EPERM || errno == ENOENT || errno == EINVAL ? kCannotLink : errno;
}

}  // namespace

int WriteUnnamedFile(const std::string& out, const std::string& folder, std::span<const uint8_t> data) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Kernels or file systems without unnamed files.
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? kCannotLink : errno;
  }
  int err = WriteAll(fd, data);
  if (err == 0) err = LinkUnnamed(fd, out);
  if (err == EEXIST) {
    // A file to replace: name ours beside it, then rename it over the old
    // one, with no signal allowed between the two steps.
    BlockedSignals blocked;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string tmp = TemporaryName(folder);
      err = LinkUnnamed(fd, tmp);
      if (err == EEXIST) continue;
      if (err == 0 && ::rename(tmp.c_str(), out.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
      }
      break;
    }
  }
  ::close(fd);
  return err;
}

}  // namespace kyt::platform
