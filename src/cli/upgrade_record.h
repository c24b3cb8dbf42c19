// The record of every upgrade for --record: one JSON object per device and
// upgrade, appended to a file (JSON Lines), and how an image's application
// version compares with the one a device runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/console.h"
#include "firmware/firmware_image.h"
#include "platform/append_file.h"

namespace kyt::cli {

// What the record says of the image every device was given.
struct ImageFacts {
  std::string file;  // the file's name
  std::string sha256;
  uint32_t crc32 = 0;
  uint32_t bootVersion = 0;  // 0 when absent
  uint32_t appVersion = 0;
};
[[nodiscard]] ImageFacts FactsOf(const std::string& path, const FirmwareImage& image);

// One line of the record, without its newline.
[[nodiscard]] std::string RecordLine(const std::string& time, const DeviceOutcome& outcome,
                                     const ImageFacts& image);

// Now as UTC, "2026-12-16T21:40:00.123Z".
[[nodiscard]] std::string UtcNow();

// The record file, only ever appended to: each line goes out in one write at
// the file's end (platform::AppendFile), so lines of several devices, or of
// several kytflash runs on one file, never interleave.
class RecordFile {
 public:
  // Opens (creating it, 0644 less the umask) `path`. False with the system's
  // reason in *error.
  bool Open(const std::string& path, std::string* error);
  // Appends `line` and a newline. False with the reason in *error.
  bool Append(const std::string& line, std::string* error);

 private:
  platform::AppendFile file_;
};

// How the image's application version stands to the device's.
enum class VersionRelation { kUnknown, kOlder, kSame, kNewer };
// Versions with the same leading character compare by their three numbers;
// anything else (another character, a missing version) is kUnknown.
[[nodiscard]] VersionRelation CompareVersions(uint32_t image, std::optional<uint32_t> device);
[[nodiscard]] const char* RelationName(VersionRelation relation);

}  // namespace kyt::cli
