// One entry of a folder being listed (folder_tree.cpp), apart so that the
// way taken where the listing gives no type can be tried on any file system.
#pragma once

#include <string>

#include "platform/folder_tree.h"

namespace kyt::platform {

// What `name` in the open folder `folderFd` is, never following it: the
// type that the listing gave (a DT_ value), or, where that is DT_UNKNOWN
// (some file systems never say), what the entry itself tells. False, with
// the system's reason in *error, when the entry cannot be asked.
[[nodiscard]] bool KindOfEntry(int folderFd, const char* name, unsigned char listedType, EntryKind* kind,
                               std::string* error);

}  // namespace kyt::platform
