#include "firmware/load_run.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/version_text.h"
#include "firmware/load_failure.h"

namespace kyt {
namespace {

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

bool LoadRun::Feed(std::span<const char> text) {
  if (stopped_) return false;
  decoder_.DecodeHexText(text, [this](HexResult r, const HexRecord& rec, uint32_t line) {
    if (r == HEX_RECORD_OK && OnRecord(rec, line)) [[likely]] return true;
    if (r != HEX_RECORD_OK) RefusedByDecoder(r, line);
    stopped_ = true;
    return false;
  });
  return !stopped_;
}

void LoadRun::EndOfText() {
  if (stopped_) return;
  const HexResult r = decoder_.EndHexText();
  if (r == HEX_NEED_MORE) return;
  const uint32_t line = decoder_.resultLine();
  if (r == HEX_RECORD_OK && OnRecord(decoder_.record(), line)) return;
  if (r != HEX_RECORD_OK) RefusedByDecoder(r, line);
  stopped_ = true;
}

bool LoadRun::OnRecord(const HexRecord& rec, uint32_t line) {
  if (rec.type != kRecordData) [[unlikely]] return OnOtherRecord(rec, line);
  if (!baseLogged_) [[unlikely]] {
    baseLogged_ = true;
    loggedBase_ = at_.base;
    firstDataLine_ = line;
    firstDataAddress_ = at_.extended + rec.address;
  }
  const uint64_t offset = at_.OffsetOf(rec);
  const uint64_t end = offset + rec.length;
  if (end > IMAGE_CAPACITY) [[unlikely]] return OutsideImage(rec, line);
  std::vector<uint8_t>& bytes = img_->bytes;
  const std::size_t size = bytes.size();
  if (offset >= size) [[likely]] {
    // Nothing written there yet.
    if (offset > size || coverage_.bitmap()) coverage_.AddPastEnd(size, offset, end);
    if (end > size) prefetch_.Grow(bytes, end);
    if (offset == size) {
      // Records in ascending order, the usual case: append, no fill first.
      bytes.insert(bytes.end(), rec.data.data(), rec.data.data() + rec.length);
      return true;
    }
    bytes.resize(end, 0xFF);
  } else {
    const std::size_t clash = coverage_.AddBelowEnd(bytes, offset, end, rec.data.data());
    if (clash != WrittenCoverage::kNone) return Clash(clash, line);
    if (end > bytes.size()) {
      prefetch_.Grow(bytes, end);
      bytes.resize(end, 0xFF);
    }
  }
  std::memcpy(bytes.data() + offset, rec.data.data(), rec.length);
  return true;
}

bool LoadRun::OnOtherRecord(const HexRecord& rec, uint32_t line) {
  switch (rec.type) {
    case kRecordExtendedLinear:
      return OnExtendedLinear(rec, line);
    case kRecordEnd:
      ended_ = true;
      return false;
    case kRecordStartSegment:
    case kRecordStartLinear:
      // Start addresses say nothing about where data belong.
      return true;
    case kRecordExtendedSegment:
      // It moves the data after it to another place, which this image's
      // addressing cannot follow: placing them as if it were not there would
      // flash them at the wrong address.
      return Fail(LoadResult::kBadLine, kMsgBadLine,
                  "extended segment address record (type 02) is not supported", line);
    default:
      // Whatever it carries would be left out without a word.
      return Fail(LoadResult::kBadLine, kMsgBadLine, FormatReason("unknown record type %02X", rec.type), line);
  }
}

void LoadRun::RefusedByDecoder(HexResult r, uint32_t line) {
  Fail(r == HEX_BAD_CHECKSUM ? LoadResult::kBadChecksum : LoadResult::kBadLine,
       r == HEX_BAD_CHECKSUM ? kMsgBadChecksum : kMsgBadLine, DecoderFault(r, decoder_.fault()), line);
}

bool LoadRun::Clash(std::size_t offset, uint32_t line) {
  failure_ = LoadResult::kOverlap;
  failureLine_ = line;
  clashOffset_ = offset;
  return false;
}

bool LoadRun::OnExtendedLinear(const HexRecord& rec, uint32_t line) {
  if (rec.length != 2) {
    return Fail(LoadResult::kBadLine, kMsgBadLine,
                FormatReason("extended linear address record with %u data byte%s (it takes 2)", rec.length,
                       rec.length == 1 ? "" : "s"),
                line);
  }
  const uint32_t address = ExtendedAddressOf(rec);
  if (!at_.baseSeen && baseLogged_ && address != 0) {
    // The data records before it lie at their 16-bit addresses, below the
    // base that it sets: nothing in the image could stand for them.
    return Fail(LoadResult::kOutsideBuffer, kMsgBadLine,
                FormatReason("the first extended linear address record sets the base 0x%08X above the data of "
                       "line %u (at 0x%08X)",
                       address, firstDataLine_, firstDataAddress_),
                line);
  }
  at_.SetExtended(address);
  img_->baseAddress = at_.base;
  return true;
}

bool LoadRun::OutsideImage(const HexRecord& rec, uint32_t line) {
  const uint32_t address = at_.extended + rec.address;
  if (at_.extended < at_.base) {
    return Fail(LoadResult::kOutsideBuffer, kMsgBadLine,
                FormatReason("data at 0x%08X lie below the base address 0x%08X", address, at_.base), line);
  }
  return Fail(LoadResult::kOutsideBuffer, kMsgBadLine,
              FormatReason("data at 0x%08X reach past the %zu MiB image (0x%08X to 0x%08llX)", address,
                     std::size_t{IMAGE_CAPACITY} / (1024 * 1024), at_.base,
                     static_cast<unsigned long long>(uint64_t{at_.base} + IMAGE_CAPACITY - 1)),
              line);
}

LoadResult LoadRun::Finish(EventLog& log, std::string_view fileName,
                           std::shared_ptr<const FirmwareImage>* image, std::string* reason,
                           uint32_t* line) {
  const LoadResult result = Report(log, fileName, image);
  *reason = result == LoadResult::kOk ? std::string() : reason_.empty() ? LoadResultName(result) : reason_;
  *line = failureLine_;
  return result;
}

LoadResult LoadRun::Report(EventLog& log, std::string_view fileName,
                           std::shared_ptr<const FirmwareImage>* image) {
  FirmwareImage& img = *img_;
  std::vector<uint8_t>& bytes = img.bytes;
  if (baseLogged_) {
    char line[96];
    std::snprintf(line, sizeof line, "%s0x%08X\r\n", log.Text(Msg::kBaseAddress), loggedBase_);
    log.AppendLog(line);
  }
  if (failure_ == LoadResult::kOverlap) {
    // The address as the device sees it.
    const std::size_t address = static_cast<uint32_t>(img.baseAddress + clashOffset_);
    char line[160];
    std::snprintf(line, sizeof line, log.Text(Msg::kDifferentBytes), address, std::size_t{earlierLine_},
                  std::size_t{failureLine_});
    log.AppendLog(line);
    reason_ = FormatReason("line %u: address 0x%08zX already holds a different byte from line %u",
                           failureLine_, address, earlierLine_);
  } else if (failure_ != LoadResult::kOk) {
    log.AppendLog(failureMsg_);
  }
  if (failure_ != LoadResult::kOk) {
    bytes.clear();
    *image = std::move(img_);
    return failure_;
  }
  if (ended_) {
    log.AppendLog(log.Text(Msg::kHexParsed));
    ScanVersions(img);
  } else {
    bytes.clear();  // an unfinished file is never served
  }

  log.AppendLog(img.bootVersion != 0 ? "bootloader Version:" + FormatVersion(img.bootVersion)
                                     : std::string(log.Text(Msg::kNoBootVersion)));
  log.AppendLog(img.appVersion != 0 ? "APP Version:" + FormatVersion(img.appVersion)
                                    : std::string(log.Text(Msg::kNoAppVersion)));

  if (img.baseAddress == BOOT_AREA_BASE) {
    if (bytes.size() < BOOT_AREA_SIZE) {
      log.AppendLog(log.Text(Msg::kWrongFirmware));
      bytes.clear();
      *image = std::move(img_);
      return ended_ ? LoadResult::kWrongFirmware : LoadResult::kNoEndRecord;
    }
    bytes.erase(bytes.begin(), bytes.begin() + BOOT_AREA_SIZE);
    img.bootAreaCut = true;
  }

  std::string report = log.Text(Msg::kBinReport);
  report.append(fileName);
  report.append(".bin,");
  report.append(std::to_string(static_cast<int32_t>(bytes.size())));
  report.append("Byte");
  log.AppendLog(report);

  *image = std::move(img_);
  return ended_ ? LoadResult::kOk : LoadResult::kNoEndRecord;
}

}  // namespace kyt
