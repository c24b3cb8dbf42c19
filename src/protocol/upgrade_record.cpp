/*
 * Turns the outcome of one device's upgrade into a single line of JSON. FactsOf works out what is
 * said of the image, and RecordLine joins those facts with a DeviceOutcome and a time text such as
 * UtcText makes. ResultName and NeverAskedReason supply words for an outcome, but RecordLine
 * writes the result, status and message it is given and does not check them against each other.
 * The functions keep no state between calls.
 */
#include "protocol/upgrade_record.h"

#include <chrono>
#include <cstdio>

#include "base/crc32.h"
#include "base/json_text.h"
#include "base/sha256.h"
#include "base/utf8_path.h"
#include "base/version_text.h"
#include "serial/port_match.h"

namespace kyt {
namespace {

// Zero counts as absent just as nullopt does, so the image's plain words and the device's optional
// ones can share this: both give null without quotes.
std::string VersionJson(std::optional<uint32_t> word) {
  return word && *word != 0 ? JsonString(FormatVersion(*word)) : "null";
}

}  // namespace

std::string ResultName(int status) {
  switch (status) {
    case kExitOk: return "ok";
    case kExitUsage: return "usage";
    case kExitFirmware: return "firmware";
    case kExitNoPort: return "no-port";
    case kExitSilent: return "silent";
    case kExitUnplugged: return "unplugged";
    case kExitIncomplete: return "incomplete";
    // kExitSomeFailed ends here as "failed", and so does 128 itself; 130, which is 128 + 2 for
    // SIGINT, gives "interrupted".
    default: return status > 128 ? "interrupted" : "failed";
  }
}

std::string NeverAskedReason(uint64_t bytes, uint32_t first) {
  // The longest text has 85 characters: 57 fixed ones, 20 digits for the largest 64-bit count and
  // 8 hex digits. A longer wording needs this size checked again.
  char text[96];
  std::snprintf(text, sizeof text, "reported done but never asked for %llu bytes, the first at 0x%08X",
                static_cast<unsigned long long>(bytes), static_cast<unsigned>(first));
  return text;
}

// sha256 and crc32 are computed here over the bytes as served, while fileSha256 is only copied
// from the image, so the two hashes can differ.
ImageFacts FactsOf(const std::string& path, const FirmwareImage& image) {
  ImageFacts f;
  f.file = Utf8FromPath(PathFromUtf8(path).filename());
  f.sha256 = Sha256Hex(image.bytes.data(), image.bytes.size());
  f.fileSha256 = image.fileSha256;
  f.crc32 = Crc32(image.bytes.data(), image.bytes.size());
  f.bootVersion = image.bootVersion;
  f.appVersion = image.appVersion;
  return f;
}

// Free text goes through JsonString, which quotes it. sha256 is put between plain quotes, so it
// must hold nothing that JSON would escape, as the hex text from FactsOf does.
std::string RecordLine(const std::string& time, const DeviceOutcome& o, const ImageFacts& image) {
  // The window runs under the user's locale: numbers are written without it.
  const std::string figures = ",\"bytes\":" + std::to_string(o.bytes) + ",\"seconds\":" + JsonNumber(o.seconds, 3) +
                              ",\"bytesPerSecond\":" + JsonNumber(o.bytesPerSecond, 0);
  // Leading zeros are kept, so the text has eight digits for each value: 0x1A2B gives 00001a2b.
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", image.crc32);
  return "{\"time\":" + JsonString(time) + ",\"port\":" + JsonString(o.port) +
         ",\"result\":" + JsonString(o.result) + ",\"status\":" + std::to_string(o.status) +
         ",\"reason\":" + JsonString(o.message) + figures + ",\"file\":" + JsonString(image.file) +
         ",\"sha256\":\"" + image.sha256 + "\",\"fileSha256\":" +
         (image.fileSha256.empty() ? std::string("null") : JsonString(image.fileSha256)) + ",\"crc32\":\"" + crc +
         "\",\"imageBoot\":" + VersionJson(image.bootVersion) +
         ",\"imageApp\":" + VersionJson(image.appVersion) +
         ",\"deviceBoot\":" + VersionJson(o.deviceBoot) + ",\"deviceApp\":" + VersionJson(o.deviceApp) + ",\"usb\":" + UsbJson(o.usb) +
         ",\"station\":" + (o.station.empty() ? std::string("null") : JsonString(o.station)) +
         ",\"attempt\":" + std::to_string(o.attempt) + "}";
}

std::string UtcText(int64_t unixMs) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{unixMs}};
  // floor rounds towards the past, so the time of day below is not negative even before 1970: -1
  // ms falls on 1969-12-31 and leaves 23:59:59.999.
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{t - day};
  // Room for any int the format could be given, so nothing is ever cut.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

std::string UtcText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // A clock may tick finer than a millisecond; the remainder is rounded down here too.
  return UtcText(floor<milliseconds>(time).time_since_epoch().count());
}

}  // namespace kyt
