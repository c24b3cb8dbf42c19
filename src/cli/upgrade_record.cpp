/*
 * Builds and appends the upgrade record, and ranks an image's version against a device's. FactsOf
 * describes the image, RecordLine joins those facts with one device's outcome and a time such as
 * UtcNow gives into one JSON object, and RecordFile writes the line out. Open must have succeeded
 * before Append, which writes to the descriptor that Open stored.
 */
#include "cli/upgrade_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "common/json_text.h"
#include "common/utf8_path.h"
#include "common/crc32.h"
#include "common/sha256.h"
#include "common/version_text.h"

namespace kyt::cli {
namespace {

// Absent and 0 both become a bare null, not a quoted string; the image's plain uint32_t versions
// convert to the optional on the way in.
std::string VersionJson(std::optional<uint32_t> word) {
  return word && *word != 0 ? JsonString(FormatVersion(*word)) : "null";
}

}  // namespace

ImageFacts FactsOf(const std::string& path, const FirmwareImage& image) {
  ImageFacts f;
  f.file = Utf8FromPath(PathFromUtf8(path).filename());
  f.sha256 = Sha256Hex(image.bytes.data(), image.bytes.size());
  f.crc32 = Crc32(image.bytes.data(), image.bytes.size());
  f.bootVersion = image.bootVersion;
  f.appVersion = image.appVersion;
  return f;
}

std::string RecordLine(const std::string& time, const DeviceOutcome& o, const ImageFacts& image) {
  char figures[160];
  std::snprintf(figures, sizeof figures, ",\"bytes\":%llu,\"seconds\":%.3f,\"bytesPerSecond\":%.0f",
                static_cast<unsigned long long>(o.bytes), o.seconds, o.bytesPerSecond);
  char crc[16];
  // Padded to eight digits, so 0x1a2b is written as 00001a2b.
  std::snprintf(crc, sizeof crc, "%08x", image.crc32);
  return "{\"time\":" + JsonString(time) + ",\"port\":" + JsonString(o.port) +
         ",\"result\":" + JsonString(o.result) + ",\"status\":" + std::to_string(o.status) +
         ",\"reason\":" + JsonString(o.message) + figures + ",\"file\":" + JsonString(image.file) +
         ",\"sha256\":\"" + image.sha256 + "\",\"crc32\":\"" + crc +
         "\",\"imageBoot\":" + VersionJson(image.bootVersion) +
         ",\"imageApp\":" + VersionJson(image.appVersion) +
         ",\"deviceBoot\":" + VersionJson(o.deviceBoot) + ",\"deviceApp\":" + VersionJson(o.deviceApp) +
         "}";
}

std::string UtcNow() {
  using namespace std::chrono;
  // Read once, so that the seconds and the milliseconds belong to the same instant; two readings
  // could straddle a second.
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm t{};
  ::gmtime_r(&seconds, &t);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms));
  return text;
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RecordFile::Open(const std::string& path, std::string* error) {
  // O_APPEND puts each write at the file's end even when another process has written meanwhile;
  // O_CLOEXEC keeps the descriptor out of programs that this process executes.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd_ < 0) *error = std::strerror(errno);
  return fd_ >= 0;
}

bool RecordFile::Append(const std::string& line, std::string* error) {
  const std::string whole = line + "\n";
  for (;;) {
    const ssize_t n = ::write(fd_, whole.data(), whole.size());
    if (n == static_cast<ssize_t>(whole.size())) return true;
    // A write interrupted before any byte went out can be repeated without doubling the line. A
    // short write is not resumed, since another writer's line may already follow it.
    if (n < 0 && errno == EINTR) continue;
    // A short write (a full disk) leaves a cut line; the next line starts on
    // its own line all the same, and the user is told.
    if (n >= 0) {
      (void)!::write(fd_, "\n", 1);
      *error = "the disk took only part of the line";
    } else {
      *error = std::strerror(errno);
    }
    return false;
  }
}

VersionRelation CompareVersions(uint32_t image, std::optional<uint32_t> device) {
  if (image == 0 || !device || *device == 0 || (image >> 24) != (*device >> 24)) {
    return VersionRelation::kUnknown;
  }
  // The low 24 bits compare as one number, so the higher ones decide first: image 0x010203 against
  // device 0x010300 gives kOlder, the image being the older.
  const uint32_t a = image & 0xFFFFFF;
  const uint32_t b = *device & 0xFFFFFF;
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
