/*
 * Expresses the order of two version words as a VersionRelation and gives each relation a name.
 */
#include "cli/version_relation.h"

#include "base/version_text.h"

namespace kyt::cli {

VersionRelation CompareVersions(uint32_t image, std::optional<uint32_t> device) {
  const std::optional<int> order = device ? CompareVersionWords(image, *device) : std::nullopt;
  if (!order) return VersionRelation::kUnknown;
  // The order is seen from the image: a negative one means the image is older than what the device
  // runs.
  return *order < 0 ? VersionRelation::kOlder : *order == 0 ? VersionRelation::kSame : VersionRelation::kNewer;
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
