// Turns an Intel HEX firmware file into a FirmwareImage, reporting every
// step as a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/event_log.h"
#include "firmware/firmware_image.h"
#include "firmware/hex_decoder.h"

namespace kyt {

// The most text of a firmware file that the loader decodes. A file is read
// no further than one byte past it (which tells that the file is longer),
// by the loader and by whatever else reads a firmware file.
inline constexpr std::size_t FIRMWARE_TEXT_MAX = IMAGE_CAPACITY;

// One row of the firmware catalogue.
struct FirmwareEntry {
  std::string path;      // full path, opened by the loader
  std::string fileName;  // name with its ".hex", shown in the list and the size report
};

// Results of a load. Every failure after the file was opened leaves an empty
// image (length 0), so nothing of a bad file can be flashed.
enum class LoadResult : int {
  kOk = 0,
  kBadIndex = -1,         // no such catalogue row (checked by the catalogue)
  kOpenFailed = -2,       // missing, not a regular file, unreadable
  kWrongFirmware = -3,    // based at BOOT_AREA_BASE but shorter than its boot area
  kBadLine = -4,          // bad line end, non-hex character, text outside a record,
                          // malformed address record, a record type other than
                          // 00, 01, 03, 04 and 05 (02 among them)
  kBadChecksum = -5,      // a record's checksum does not hold
  kOutsideBuffer = -6,    // a data record would lie outside IMAGE_CAPACITY, below the
                          // base among them
  kNoEndRecord = -7,      // the text ended without an end-of-file record
  kOverlap = -8,          // two data records give one address different bytes
  kFileCheckFailed = -9,  // the file's SHA-256 is not the one required: SHA256SUMS
                          // beside it lists another or does not list it (or cannot
                          // be used), or SetRequiredSha256 gave another
};

[[nodiscard]] const char* LoadResultName(LoadResult r);

// Holds the current image and a read buffer, allocated once (a file is
// decoded as it is read). Not thread-safe; `log` must outlive the loader.
class FirmwareLoader {
 public:
  explicit FirmwareLoader(EventLog& log);

  // Decodes at most FIRMWARE_TEXT_MAX bytes of entry.path (a regular file
  // only; read at most one byte further), places its records, logs the
  // base address, the parse result, the version lines and the size report,
  // and cuts the boot area. Every outcome replaces the current image; a
  // file that cannot be opened or read leaves an empty one.
  [[nodiscard]] LoadResult LoadFirmware(const FirmwareEntry& entry);

  // Every load of a file checks its SHA-256 against SHA256SUMS in the
  // file's folder, when there is one, and against `digest` (64 hex digits;
  // empty for none) when given; a file that fails either is refused before
  // it becomes the image. The digest is worked out over the bytes that the
  // load reads and decodes, in that one read.
  void SetRequiredSha256(std::string digest) { requiredSha256_ = std::move(digest); }
  // Whether the file's SHA-256 (FirmwareImage::fileSha256) is worked out at
  // every load, for a record, where no check asks for it.
  void SetFileDigestWanted(bool wanted) { fileDigestWanted_ = wanted; }

  // The same for text already in memory (no digest is checked or worked out) (at most FIRMWARE_TEXT_MAX bytes
  // are used); `fileName` is quoted in the size report.
  [[nodiscard]] LoadResult LoadFirmwareText(std::span<const char> text, std::string_view fileName);

  // Replaces the current image with an empty one, as when the file that it
  // came from is no longer listed.
  void UnloadFirmware();

  // The current image; never null (empty before the first load). A running
  // upgrade keeps its own reference, so a later load never changes it.
  [[nodiscard]] std::shared_ptr<const FirmwareImage> image() const { return image_; }

  // The reason for the last kOpenFailed, e.g. "No such file or directory" or
  // "not a regular file (a FIFO)".
  [[nodiscard]] const std::string& openError() const { return openError_; }

  // Why the last load failed, in English for a command line: the line and
  // what is wrong there ("line 3: 'G' is not a hex digit") when the text
  // was refused at a line, else LoadResultName's text; empty after success.
  [[nodiscard]] const std::string& failureReason() const { return failureReason_; }
  // The line (from 1) at which the last load refused the text; 0 when it
  // did not (success, no end-of-file record, wrong firmware, open failure).
  [[nodiscard]] uint32_t failureLine() const { return failureLine_; }
  // Bytes that the last LoadFirmware read from its file, a second reading
  // for the line of an earlier record included.
  [[nodiscard]] uint64_t bytesRead() const { return bytesRead_; }

 private:
  EventLog& log_;
  std::unique_ptr<char[]> fileText_;
  std::shared_ptr<const FirmwareImage> image_;
  HexDecoder decoder_;
  std::string openError_;
  std::string failureReason_;
  uint32_t failureLine_ = 0;
  uint64_t bytesRead_ = 0;
  std::string requiredSha256_;
  bool fileDigestWanted_ = false;
};

}  // namespace kyt
