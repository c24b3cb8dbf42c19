/*
 * Ranks two version words, image against device, and names the result; a missing or zero word, or
 * unlike top bytes, gives kUnknown.
 */
#include "cli/version_relation.h"

namespace kyt::cli {

VersionRelation CompareVersions(uint32_t image, std::optional<uint32_t> device) {
  if (image == 0 || !device || *device == 0 || (image >> 24) != (*device >> 24)) {
    return VersionRelation::kUnknown;
  }
  const uint32_t a = image & 0xFFFFFF;
  const uint32_t b = *device & 0xFFFFFF;
  // Reads from the image's side: 0x020000 against the device's 0x010000 is kNewer.
  return a < b ? VersionRelation::kOlder : a == b ? VersionRelation::kSame : VersionRelation::kNewer;
}

const char* RelationName(VersionRelation relation) {
  switch (relation) {
    case VersionRelation::kOlder: return "older";
    case VersionRelation::kSame: return "same";
    case VersionRelation::kNewer: return "newer";
    default: return "unknown";
  }
}

}  // namespace kyt::cli
