// What tells two paths to one folder apart from two folders.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kyt::platform {

// A folder's identity on this system: its volume and its number there. Two
// paths that lead to the same folder (through links, or spelled differently)
// give the same identity.
struct FolderId {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend auto operator<=>(const FolderId&, const FolderId&) = default;
};

// The identity of the folder at `path`, links followed; nullopt when the
// path is not a folder or cannot be read.
[[nodiscard]] std::optional<FolderId> IdentifyFolder(const std::filesystem::path& path);

}  // namespace kyt::platform
