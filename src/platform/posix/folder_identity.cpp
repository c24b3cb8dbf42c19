/*
 * Identifies a folder by its device and inode numbers, which stat reads from the target of any
 * link.
 */
#include "platform/folder_identity.h"

#include <sys/stat.h>

namespace kyt::platform {

std::optional<FolderId> IdentifyFolder(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace kyt::platform
