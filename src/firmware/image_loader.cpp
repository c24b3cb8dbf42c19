#include "firmware/image_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/messages.h"
#include "common/version_text.h"
#include "platform/file_reader.h"

namespace kyt {
namespace {

constexpr const char* kMsgBadLine = "ERROR:Unavailable line";
constexpr const char* kMsgBadChecksum = "ERROR:check sum error";

constexpr uint8_t kRecordData = 0;
constexpr uint8_t kRecordEnd = 1;
constexpr uint8_t kRecordExtendedSegment = 2;
constexpr uint8_t kRecordExtendedLinear = 4;

// Little-endian word at `offset`, with the 0xFF fill past the image.
uint32_t WordAt(const std::vector<uint8_t>& bytes, uint64_t offset) {
  uint8_t w[4];
  for (unsigned k = 0; k < 4; ++k) {
    const uint64_t at = offset + k;
    w[k] = at < bytes.size() ? bytes[at] : 0xFF;
  }
  return static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 |
         static_cast<uint32_t>(w[2]) << 16 | static_cast<uint32_t>(w[3]) << 24;
}

// Looks at every word at a multiple of 4 below the image length; where a head
// word is followed by its tail word two words on, the word between is the
// version. The last block in the image wins. The version and tail words may
// lie past the length (they then read as the 0xFF fill).
void ScanVersions(FirmwareImage& img) {
  const auto& bytes = img.bytes;
  const uint64_t words = bytes.size() / 4;
  for (uint64_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + 4 * i, 4);
    if (w == BOOT_VERSION_HEAD) {
      if (WordAt(bytes, 4 * i + 8) == BOOT_VERSION_TAIL) img.bootVersion = WordAt(bytes, 4 * i + 4);
    } else if (w == APP_VERSION_HEAD) {
      if (WordAt(bytes, 4 * i + 8) == APP_VERSION_TAIL) img.appVersion = WordAt(bytes, 4 * i + 4);
    }
  }
}

}  // namespace

const char* LoadResultName(LoadResult r) {
  switch (r) {
    case LoadResult::kOk: return "ok";
    case LoadResult::kBadIndex: return "no such firmware entry";
    case LoadResult::kOpenFailed: return "the file cannot be opened";
    case LoadResult::kWrongFirmware: return "wrong firmware: shorter than its boot area";
    case LoadResult::kBadLine: return "bad line in the HEX file";
    case LoadResult::kBadChecksum: return "record checksum error in the HEX file";
    case LoadResult::kOutsideBuffer: return "a record lies outside the 10 MiB image";
    case LoadResult::kNoEndRecord: return "no end-of-file record in the HEX file";
  }
  return "unknown";
}

namespace {

// Bytes read from a file at a time. Small, so that loading a file touches
// little memory beyond the image itself; large enough that the read calls
// cost nothing next to the decoding.
constexpr std::size_t kReadChunk = 256 * 1024;

// One load: decodes text handed over in pieces (a whole file, or one read
// at a time), places the data records and reports at the end. The decoding
// lines (base address, the parse result or the error) are only collected
// while text comes in, so a load abandoned before Finish (a read error)
// logs nothing of its own.
class LoadRun {
 public:
  LoadRun(HexDecoder& decoder, std::size_t textSize) : decoder_(decoder) {
    decoder_.ResetHexDecoder();
    // A HEX file spends more than two characters per image byte.
    img_->bytes.reserve(std::min<std::size_t>(IMAGE_CAPACITY, textSize / 2));
  }

  // Decodes `text`, which follows the text fed before. False once the load
  // has stopped (end-of-file record or an error): the rest of the file
  // takes no part.
  bool Feed(std::span<const char> text);

  // Logs the decoding lines and the rest of the report; returns the image
  // (empty after any failure) and the result.
  LoadResult Finish(EventLog& log, std::string_view fileName,
                    std::shared_ptr<const FirmwareImage>* image);

 private:
  // Acts on a record whose checksum held. False when it stops the load.
  bool OnRecord(const HexRecord& rec);
  // Makes room for the image to reach `end` bytes and has the memory for it
  // mapped ahead of the writes.
  void Grow(std::vector<uint8_t>& bytes, std::size_t end);
  bool Fail(LoadResult r, const char* msg) {
    failure_ = r;
    failureMsg_ = msg;
    return false;
  }

  HexDecoder& decoder_;
  std::shared_ptr<FirmwareImage> img_ = std::make_shared<FirmwareImage>();
  uint32_t extendedOffset_ = 0;
  bool baseSeen_ = false;
  bool baseLogged_ = false;
  uint32_t loggedBase_ = 0;  // the base address as it was at the first data record
  bool ended_ = false;
  bool stopped_ = false;
  LoadResult failure_ = LoadResult::kOk;
  const char* failureMsg_ = nullptr;
  const uint8_t* mappedBase_ = nullptr;  // the buffer that mappedEnd_ is about
  std::size_t mappedEnd_ = 0;            // bytes of it known to be mapped
};

void LoadRun::Grow(std::vector<uint8_t>& bytes, std::size_t end) {
  if (end > bytes.capacity()) bytes.reserve(std::max(end, 2 * bytes.capacity()));
  if (bytes.data() != mappedBase_) {
    mappedBase_ = bytes.data();
    mappedEnd_ = bytes.size();  // a new buffer: what was copied into it is mapped
  }
  if (end <= mappedEnd_) return;
  // Fresh memory costs a page fault per page on first touch, dearly on some
  // virtual machines; one call maps a run of pages at once. Only a little
  // ahead of the image's end, so that no more memory is touched than the
  // image needs.
  constexpr std::size_t kAhead = 256 * 1024;
  const std::size_t upTo = std::min(bytes.capacity(), end + kAhead);
  platform::MapAhead(bytes.data() + mappedEnd_, upTo - mappedEnd_);
  mappedEnd_ = upTo;
}

bool LoadRun::Feed(std::span<const char> text) {
  if (stopped_) return false;
  decoder_.DecodeHexText(text, [this](HexResult r, const HexRecord& rec) {
    if (r == HEX_BAD_LINE_END || r == HEX_BAD_CHARACTER) {
      Fail(LoadResult::kBadLine, kMsgBadLine);
    } else if (r == HEX_BAD_CHECKSUM) {
      Fail(LoadResult::kBadChecksum, kMsgBadChecksum);
    } else if (OnRecord(rec)) {
      return true;
    }
    stopped_ = true;
    return false;
  });
  return !stopped_;
}

bool LoadRun::OnRecord(const HexRecord& rec) {
  FirmwareImage& img = *img_;
  if (rec.type == kRecordExtendedLinear) {
    if (rec.length != 2) return Fail(LoadResult::kBadLine, kMsgBadLine);
    const uint32_t extendedAddress = (uint32_t{rec.data[0]} << 8 | rec.data[1]) << 16;
    if (!baseSeen_) {
      img.baseAddress = extendedAddress;
      baseSeen_ = true;
    }
    // Below the base this wraps to a huge offset, which the buffer check
    // of the next data record refuses.
    extendedOffset_ = extendedAddress - img.baseAddress;
  } else if (rec.type == kRecordData) {
    if (!baseLogged_) {
      baseLogged_ = true;
      loggedBase_ = img.baseAddress;
    }
    const uint64_t offset = uint64_t{extendedOffset_} + rec.address;
    const uint64_t end = offset + rec.length;
    if (end > IMAGE_CAPACITY) return Fail(LoadResult::kOutsideBuffer, kMsgBadLine);
    std::vector<uint8_t>& bytes = img.bytes;
    if (end > bytes.size()) Grow(bytes, end);
    if (offset == bytes.size()) {
      // Records in ascending order, the usual case: append, no fill first.
      bytes.insert(bytes.end(), rec.data.data(), rec.data.data() + rec.length);
    } else {
      if (end > bytes.size()) bytes.resize(end, 0xFF);
      std::memcpy(bytes.data() + offset, rec.data.data(), rec.length);
    }
  } else if (rec.type == kRecordEnd) {
    ended_ = true;
    return false;
  } else if (rec.type == kRecordExtendedSegment) {
    // It moves the data after it to another place, which this image's
    // addressing cannot follow: placing them as if it were not there would
    // flash them at the wrong address.
    return Fail(LoadResult::kBadLine, kMsgBadLine);
  }
  // Start addresses (types 03 and 05) and any other type say nothing about
  // where data belong.
  return true;
}

LoadResult LoadRun::Finish(EventLog& log, std::string_view fileName,
                           std::shared_ptr<const FirmwareImage>* image) {
  FirmwareImage& img = *img_;
  std::vector<uint8_t>& bytes = img.bytes;
  if (baseLogged_) {
    char line[96];
    std::snprintf(line, sizeof line, "%s0x%08X\r\n", Text(Msg::kBaseAddress), loggedBase_);
    log.AppendLog(line);
  }
  if (failure_ != LoadResult::kOk) {
    log.AppendLog(failureMsg_);
    bytes.clear();
    *image = std::move(img_);
    return failure_;
  }
  if (ended_) {
    log.AppendLog(Text(Msg::kHexParsed));
    ScanVersions(img);
  } else {
    bytes.clear();  // an unfinished file is never served
  }

  log.AppendLog(img.bootVersion != 0 ? "bootloader Version:" + FormatVersion(img.bootVersion)
                                     : std::string(Text(Msg::kNoBootVersion)));
  log.AppendLog(img.appVersion != 0 ? "APP Version:" + FormatVersion(img.appVersion)
                                    : std::string(Text(Msg::kNoAppVersion)));

  if (img.baseAddress == BOOT_AREA_BASE) {
    if (bytes.size() < BOOT_AREA_SIZE) {
      log.AppendLog(Text(Msg::kWrongFirmware));
      bytes.clear();
      *image = std::move(img_);
      return ended_ ? LoadResult::kWrongFirmware : LoadResult::kNoEndRecord;
    }
    bytes.erase(bytes.begin(), bytes.begin() + BOOT_AREA_SIZE);
    img.bootAreaCut = true;
  }

  std::string report = Text(Msg::kBinReport);
  report.append(fileName);
  report.append(".bin,");
  report.append(std::to_string(static_cast<int32_t>(bytes.size())));
  report.append("Byte");
  log.AppendLog(report);

  *image = std::move(img_);
  return ended_ ? LoadResult::kOk : LoadResult::kNoEndRecord;
}

}  // namespace

FirmwareLoader::FirmwareLoader(EventLog& log)
    : log_(log),
      // Left uninitialised: only the bytes read into it are ever touched.
      fileText_(new char[kReadChunk]),
      image_(std::make_shared<FirmwareImage>()) {}

LoadResult FirmwareLoader::LoadFirmware(const FirmwareEntry& entry) {
  openError_.clear();
  auto fail = [&] {
    // The file that was chosen is not there to be served, and the one loaded
    // before must not be flashed in its place: the image is emptied.
    image_ = std::make_shared<FirmwareImage>();
    log_.AppendLog(Text(Msg::kFileOpenFailed));
    return LoadResult::kOpenFailed;
  };
  platform::FileReader file;
  if (!file.Open(entry.path, &openError_)) return fail();
  // The file is decoded as it is read, one piece at a time; of a longer
  // file only the first IMAGE_CAPACITY bytes take part.
  LoadRun run(decoder_, static_cast<std::size_t>(std::min<uint64_t>(file.size(), IMAGE_CAPACITY)));
  std::size_t total = 0;
  while (total < IMAGE_CAPACITY) {
    const std::size_t want = std::min<std::size_t>(kReadChunk, IMAGE_CAPACITY - total);
    const std::ptrdiff_t got = file.Read({fileText_.get(), want}, &openError_);
    // A failed read drops the run unfinished: nothing of it is logged or kept.
    if (got < 0) return fail();
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (!run.Feed({fileText_.get(), static_cast<std::size_t>(got)})) break;
  }
  const LoadResult result = run.Finish(log_, entry.fileName, &image_);
  if (file.size() > IMAGE_CAPACITY) {
    // Whatever the lines above say, the user must know that the file's rest
    // (an end record, a version block) was never looked at.
    char line[160];
    const std::size_t mib = IMAGE_CAPACITY / (1024 * 1024);
    std::snprintf(line, sizeof line, Text(Msg::kFileTooLong), mib, mib);
    log_.AppendLog(line);
  }
  return result;
}

void FirmwareLoader::UnloadFirmware() { image_ = std::make_shared<FirmwareImage>(); }

LoadResult FirmwareLoader::LoadFirmwareText(std::span<const char> text,
                                            std::string_view fileName) {
  if (text.size() > IMAGE_CAPACITY) text = text.first(IMAGE_CAPACITY);
  return Decode(text, fileName);
}

LoadResult FirmwareLoader::Decode(std::span<const char> text, std::string_view fileName) {
  LoadRun run(decoder_, text.size());
  (void)run.Feed(text);
  return run.Finish(log_, fileName, &image_);
}

}  // namespace kyt
