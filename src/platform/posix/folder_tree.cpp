/*
 * Lists one folder without following links, giving each entry its kind, and counts a file's hard
 * links. ListFolder calls KindOfEntry while the folder is open, since that lookup is relative to
 * its descriptor. A failure midway returns false but leaves the entries read so far.
 */
#include "platform/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/folder_entry.h"

namespace kyt::platform {

bool KindOfEntry(int folderFd, const char* name, unsigned char listedType, EntryKind* kind,
                 std::string* error) {
  // The kind as the listing gives it (never followed); asked of the
  // entry itself only where the file system does not say.
  unsigned char type = listedType;
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    // DT_FIFO stands for every remaining type, so a socket or a device also ends as kOther below.
    type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
  }
  *kind = type == DT_REG ? EntryKind::kFile
          : type == DT_DIR ? EntryKind::kFolder
          : type == DT_LNK ? EntryKind::kLink
                           : EntryKind::kOther;
  return true;
}

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>* entries, std::string* error) {
  entries->clear();
  // O_NOFOLLOW: a link in the folder's own place is not listed as a folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // Once this succeeds the stream owns fd, and closedir closes both.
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
    if (!KindOfEntry(fd, d->d_name, d->d_type, &entry.kind, error)) {
      ::closedir(dir);
      return false;
    }
    entries->push_back(std::move(entry));
    // readdir returns null at the end and on failure alike, so an errno left by the work above
    // would pass for a read error.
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
  // For a link this counts the link's own names, not its target's; 0 means the lookup failed.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_nlink);
}

}  // namespace kyt::platform
