// How an image's application version stands to the one a device runs.
#pragma once

#include <cstdint>
#include <optional>

namespace kyt::cli {

// How the image's application version stands to the device's.
enum class VersionRelation { kUnknown, kOlder, kSame, kNewer };
// Versions with the same leading character compare by their three numbers;
// anything else (another character, a missing version) is kUnknown.
[[nodiscard]] VersionRelation CompareVersions(uint32_t image, std::optional<uint32_t> device);
[[nodiscard]] const char* RelationName(VersionRelation relation);

}  // namespace kyt::cli
