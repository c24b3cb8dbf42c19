// Reading what a folder holds without following any link out of it, as the
// firmware fetch does before it lets git write into a repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kyt::platform {

// What stands at a name, seen without following it.
enum class EntryKind {
  kFile,    // a regular file
  kFolder,  // a folder (never a link to one)
  kLink,    // a symbolic link; on Windows any reparse point (a junction too)
  kOther,   // a FIFO, a socket, a device
};

struct FolderEntry {
  std::filesystem::path name;  // the name in its folder, one component
  EntryKind kind = EntryKind::kOther;
};

// The entries of `folder` ("." and ".." left out), in no particular order,
// none followed. False, with the system's reason in *error, when the folder
// cannot be listed (a link to a folder is not listed: it is not one).
[[nodiscard]] bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>* entries,
                              std::string* error);

// How many names the file at `path` has (more than one: a hard link shares
// it with another name, which may be anywhere on its volume); 0 when it
// cannot be read. The path itself is not followed when it is a link.
[[nodiscard]] uint64_t NameCount(const std::filesystem::path& path);

}  // namespace kyt::platform
