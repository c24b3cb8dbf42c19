#include "platform/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kyt::platform {

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>* entries, std::string* error) {
  entries->clear();
  // O_NOFOLLOW: a link in the folder's own place is not listed as a folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    FolderEntry entry{d->d_name, EntryKind::kOther};
    // The kind as the listing gives it (never followed); asked of the
    // entry itself only where the file system does not say.
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = std::strerror(errno);
        ::closedir(dir);
        return false;
      }
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
    }
    if (type == DT_REG) {
      entry.kind = EntryKind::kFile;
    } else if (type == DT_DIR) {
      entry.kind = EntryKind::kFolder;
    } else if (type == DT_LNK) {
      entry.kind = EntryKind::kLink;
    }
    entries->push_back(std::move(entry));
    errno = 0;
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) {
    *error = std::strerror(readError);
    return false;
  }
  return true;
}

uint64_t NameCount(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_nlink);
}

}  // namespace kyt::platform
