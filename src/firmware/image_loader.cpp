#include "firmware/image_loader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/version_text.h"
#include "platform/file_reader.h"

namespace kyt {
namespace {

constexpr const char* kMsgBadLine = "ERROR:Unavailable line";
constexpr const char* kMsgBadChecksum = "ERROR:check sum error";

constexpr uint8_t kRecordData = 0;
constexpr uint8_t kRecordEnd = 1;
constexpr uint8_t kRecordExtendedSegment = 2;
constexpr uint8_t kRecordStartSegment = 3;
constexpr uint8_t kRecordExtendedLinear = 4;
constexpr uint8_t kRecordStartLinear = 5;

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
    case LoadResult::kOverlap: return "two records give one address different bytes";
  }
  return "unknown";
}

namespace {

// Bytes read from a file at a time. Small, so that loading a file touches
// little memory beyond the image itself; large enough that the read calls
// cost nothing next to the decoding.
constexpr std::size_t kReadChunk = 256 * 1024;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The formats are checked where the compiler's printf is the C library's
// (not on mingw, whose checker may take the system's older printf).
#if defined(__MINGW32__)
std::string Printf(const char* format, ...) {
#else
[[gnu::format(printf, 1, 2)]] std::string Printf(const char* format, ...) {
#endif
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A character of the file as a user can read it, whatever it is.
std::string CharacterName(unsigned char c) {
  switch (c) {
    case ' ': return "a space";
    case '\t': return "a tab";
    case '\r': return "a carriage return";
    case '\n': return "a line feed";
    default: break;
  }
  if (c > 0x20 && c < 0x7F) return Printf("'%c'", c);
  return Printf("byte 0x%02X", c);
}

// What is wrong with a line that the decoder refused.
std::string DecoderFault(HexResult r, const HexFault& f) {
  if (r == HEX_BAD_CHECKSUM) {
    return Printf("the record's checksum is 0x%02X where its bytes need 0x%02X", f.checksumGiven,
                  f.checksumNeeded);
  }
  if (r == HEX_BAD_LINE_END) return CharacterName(f.character) + " after the checksum where the line should end";
  switch (f.kind) {
    case HexCharFault::kPartByteOrderMark:
      return "the text starts with part of a byte-order mark";
    case HexCharFault::kOutsideRecord:
      return CharacterName(f.character) + " outside a record (a record starts with ':')";
    case HexCharFault::kNotHexDigit:
      break;
  }
  if (f.character == '\r' || f.character == '\n') return "the record ends before its checksum";
  return CharacterName(f.character) + " in a record, where only hex digits may stand";
}

// Where data records lie. The first extended linear address record gives
// the base address; a data record's offset in the image is its 16-bit
// address plus the distance of the latest extended linear address from the
// base, without wrap-around: below the base that distance is huge, and the
// record lies outside the image.
struct Addressing {
  uint32_t base = 0;
  uint32_t extended = 0;  // the latest extended linear address
  uint32_t distance = 0;  // extended - base, modulo 2^32
  bool baseSeen = false;

  void SetExtended(uint32_t address) {
    if (!baseSeen) {
      base = address;
      baseSeen = true;
    }
    extended = address;
    distance = address - base;
  }
  [[nodiscard]] uint64_t OffsetOf(const HexRecord& rec) const { return uint64_t{distance} + rec.address; }
};

uint32_t ExtendedAddressOf(const HexRecord& rec) {
  return (uint32_t{rec.data[0]} << 8 | rec.data[1]) << 16;
}

// Which bytes of the image data records have written, so that a record that
// gives a written byte another value is caught. While records come in
// ascending order, the usual case, the written bytes are runs, and the last
// run always reaches the image's end: a record right at the end costs
// nothing here, and one past it only closes the run before it. The first
// record that lands below the image's end turns the runs into a bitmap (one
// bit per image byte), which then follows every write.
class Coverage {
 public:
  // Whether every write must be marked (a record right at the end too).
  [[nodiscard]] bool bitmap() const { return bitmap_; }

  // [offset, end) lies past `size`, the image's end before it, or right at
  // it once bitmap() holds.
  void AddPastEnd(std::size_t size, std::size_t offset, std::size_t end) {
    if (bitmap_) {
      SetBits(offset, end);
      return;
    }
    if (runStart_ < size) runs_.emplace_back(runStart_, size);
    runStart_ = offset;
  }

  // [offset, end) starts below bytes.size(), the image's end. Returns the
  // first offset in it that a record wrote before with another byte than
  // `data` gives, or kNone after marking them all written.
  [[gnu::noinline]] std::size_t AddBelowEnd(const std::vector<uint8_t>& bytes, std::size_t offset,
                                            std::size_t end, const uint8_t* data) {
    if (!bitmap_) {
      bitmap_ = true;
      for (const auto& [from, to] : runs_) SetBits(from, to);
      SetBits(runStart_, bytes.size());
      runs_ = {};
    }
    const std::size_t upTo = std::min(end, bytes.size());
    Cover(upTo);
    for (std::size_t k = offset; k < upTo; ++k) {
      if ((bits_[k / 64] >> (k % 64) & 1) != 0 && bytes[k] != data[k - offset]) return k;
    }
    SetBits(offset, end);
    return kNone;
  }

 private:
  // Makes the bitmap reach `to` bytes.
  void Cover(std::size_t to) {
    const std::size_t words = (to + 63) / 64;
    if (bits_.size() < words) bits_.resize(std::max(words, 2 * bits_.size()), 0);
  }
  void SetBits(std::size_t from, std::size_t to) {
    if (from >= to) return;  // a record without data
    Cover(to);
    const std::size_t first = from / 64;
    const std::size_t last = (to - 1) / 64;
    const uint64_t head = ~uint64_t{0} << (from % 64);
    const uint64_t tail = ~uint64_t{0} >> (63 - (to - 1) % 64);
    if (first == last) {
      bits_[first] |= head & tail;
      return;
    }
    bits_[first] |= head;
    for (std::size_t w = first + 1; w < last; ++w) bits_[w] = ~uint64_t{0};
    bits_[last] |= tail;
  }

  std::vector<std::pair<std::size_t, std::size_t>> runs_;  // [from, to), ascending, before the last
  std::size_t runStart_ = 0;  // the last run, which reaches the image's end
  std::vector<uint64_t> bits_;
  bool bitmap_ = false;
};

// Reads the text of a load again, up to the record on `laterLine`, for the
// last data record before it that wrote image byte `offset`. Only a failed
// load needs that line, so the load itself keeps no line of any record.
class EarlierWriter {
 public:
  EarlierWriter(std::size_t offset, uint32_t laterLine) : offset_(offset), laterLine_(laterLine) {}

  // Decodes `text`, which follows the text fed before; false once done.
  bool Feed(std::span<const char> text) {
    if (done_) return false;
    decoder_.DecodeHexText(text, [this](HexResult r, const HexRecord& rec) {
      if (r != HEX_RECORD_OK || decoder_.resultLine() >= laterLine_ || rec.type == kRecordEnd) {
        done_ = true;
        return false;
      }
      if (rec.type == kRecordExtendedLinear) {
        at_.SetExtended(ExtendedAddressOf(rec));
      } else if (rec.type == kRecordData) {
        const uint64_t from = at_.OffsetOf(rec);
        if (offset_ >= from && offset_ < from + rec.length) line_ = decoder_.resultLine();
      }
      return true;
    });
    return !done_;
  }
  // 0 when the text no longer holds such a record (it changed meanwhile).
  [[nodiscard]] uint32_t line() const { return line_; }

 private:
  HexDecoder decoder_;
  Addressing at_;
  std::size_t offset_;
  uint32_t laterLine_;
  uint32_t line_ = 0;
  bool done_ = false;
};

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
  // The text fed is the whole file: an end-of-file record right at its end
  // needs no line end.
  void EndOfText();

  // After two records gave one address different bytes: the search for the
  // earlier record, to be fed the same text again from its start; null
  // otherwise.
  [[nodiscard]] std::unique_ptr<EarlierWriter> ClashSearch() const {
    if (failure_ != LoadResult::kOverlap) return nullptr;
    return std::make_unique<EarlierWriter>(clashOffset_, failureLine_);
  }
  void SetEarlierLine(uint32_t line) { earlierLine_ = line; }

  // Logs the decoding lines and the rest of the report; returns the image
  // (empty after any failure), the result, why it failed (empty after
  // success) and the line at which it did (0: not at a line).
  LoadResult Finish(EventLog& log, std::string_view fileName, std::shared_ptr<const FirmwareImage>* image,
                    std::string* reason, uint32_t* line);

 private:
  // Acts on a record whose checksum held, on `line`. False when it stops
  // the load.
  bool OnRecord(const HexRecord& rec, uint32_t line);
  // The rarer paths, kept out of the data records' way.
  [[gnu::noinline]] bool OnOtherRecord(const HexRecord& rec, uint32_t line);
  [[gnu::noinline]] bool Clash(std::size_t offset, uint32_t line);
  [[gnu::noinline]] void RefusedByDecoder(HexResult r, uint32_t line);
  LoadResult Report(EventLog& log, std::string_view fileName, std::shared_ptr<const FirmwareImage>* image);
  bool OnExtendedLinear(const HexRecord& rec, uint32_t line);
  [[gnu::noinline]] bool OutsideImage(const HexRecord& rec, uint32_t line);
  // Makes room for the image to reach `end` bytes and has the memory for it
  // mapped ahead of the writes.
  void Grow(std::vector<uint8_t>& bytes, std::size_t end) {
    // Mostly there is room, already mapped.
    if (end > mappedEnd_ || bytes.data() != mappedBase_) [[unlikely]] MapUpTo(bytes, end);
  }
  [[gnu::noinline]] void MapUpTo(std::vector<uint8_t>& bytes, std::size_t end);
  // Stops the load at `line`, for `what` is wrong there.
  [[gnu::noinline]] bool Fail(LoadResult r, const char* msg, const std::string& what, uint32_t line) {
    failure_ = r;
    failureMsg_ = msg;
    failureLine_ = line;
    reason_ = "line " + std::to_string(failureLine_) + ": " + what;
    return false;
  }

  HexDecoder& decoder_;
  std::shared_ptr<FirmwareImage> img_ = std::make_shared<FirmwareImage>();
  Addressing at_;
  Coverage coverage_;
  bool baseLogged_ = false;
  uint32_t loggedBase_ = 0;  // the base address as it was at the first data record
  uint32_t firstDataLine_ = 0;
  uint32_t firstDataAddress_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
  LoadResult failure_ = LoadResult::kOk;
  const char* failureMsg_ = nullptr;
  uint32_t failureLine_ = 0;
  std::string reason_;
  std::size_t clashOffset_ = 0;  // kOverlap: the first byte given differently
  uint32_t earlierLine_ = 0;     // and the line of the record that wrote it before
  const uint8_t* mappedBase_ = nullptr;  // the buffer that mappedEnd_ is about
  std::size_t mappedEnd_ = 0;            // bytes of it known to be mapped
};

void LoadRun::MapUpTo(std::vector<uint8_t>& bytes, std::size_t end) {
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
    if (end > size) Grow(bytes, end);
    if (offset == size) {
      // Records in ascending order, the usual case: append, no fill first.
      bytes.insert(bytes.end(), rec.data.data(), rec.data.data() + rec.length);
      return true;
    }
    bytes.resize(end, 0xFF);
  } else {
    const std::size_t clash = coverage_.AddBelowEnd(bytes, offset, end, rec.data.data());
    if (clash != kNone) return Clash(clash, line);
    if (end > bytes.size()) {
      Grow(bytes, end);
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
      return Fail(LoadResult::kBadLine, kMsgBadLine, Printf("unknown record type %02X", rec.type), line);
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
                Printf("extended linear address record with %u data byte%s (it takes 2)", rec.length,
                       rec.length == 1 ? "" : "s"),
                line);
  }
  const uint32_t address = ExtendedAddressOf(rec);
  if (!at_.baseSeen && baseLogged_ && address != 0) {
    // The data records before it lie at their 16-bit addresses, below the
    // base that it sets: nothing in the image could stand for them.
    return Fail(LoadResult::kOutsideBuffer, kMsgBadLine,
                Printf("the first extended linear address record sets the base 0x%08X above the data of "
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
                Printf("data at 0x%08X lie below the base address 0x%08X", address, at_.base), line);
  }
  return Fail(LoadResult::kOutsideBuffer, kMsgBadLine,
              Printf("data at 0x%08X reach past the %zu MiB image (0x%08X to 0x%08llX)", address,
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
    reason_ = Printf("line %u: address 0x%08zX already holds a different byte from line %u", failureLine_,
                     address, earlierLine_);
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

}  // namespace

FirmwareLoader::FirmwareLoader(EventLog& log)
    : log_(log),
      // Left uninitialised: only the bytes read into it are ever touched.
      fileText_(new char[kReadChunk]),
      image_(std::make_shared<FirmwareImage>()) {}

LoadResult FirmwareLoader::LoadFirmware(const FirmwareEntry& entry) {
  openError_.clear();
  failureLine_ = 0;
  bytesRead_ = 0;
  platform::FileReader file;
  auto fail = [&] {
    // The file that was chosen is not there to be served, and the one loaded
    // before must not be flashed in its place: the image is emptied.
    image_ = std::make_shared<FirmwareImage>();
    log_.AppendLog(log_.Text(Msg::kFileOpenFailed));
    failureReason_ = LoadResultName(LoadResult::kOpenFailed);
    bytesRead_ = file.bytesRead();
    return LoadResult::kOpenFailed;
  };
  if (!file.Open(entry.path, &openError_)) return fail();
  // The file is decoded as it is read, one piece at a time; of a longer
  // file only the first FIRMWARE_TEXT_MAX bytes take part. One byte more is
  // read to tell that it is longer, also where its size says nothing (a file
  // of the system's that gives more text than its size, or endless text).
  LoadRun run(decoder_, static_cast<std::size_t>(std::min<uint64_t>(file.size(), FIRMWARE_TEXT_MAX)));
  std::size_t total = 0;
  bool wholeFile = false;  // the text fed reaches the file's end
  while (total <= FIRMWARE_TEXT_MAX) {
    const std::size_t want = std::min<std::size_t>(kReadChunk, FIRMWARE_TEXT_MAX + 1 - total);
    const std::ptrdiff_t got = file.Read({fileText_.get(), want}, &openError_);
    // A failed read drops the run unfinished: nothing of it is logged or kept.
    if (got < 0) {
      openError_ = "cannot be read after " + std::to_string(total) + " bytes: " + openError_;
      return fail();
    }
    if (got == 0) {
      wholeFile = true;
      break;
    }
    const std::size_t text = std::min<std::size_t>(static_cast<std::size_t>(got), FIRMWARE_TEXT_MAX - total);
    total += static_cast<std::size_t>(got);
    if (text > 0 && !run.Feed({fileText_.get(), text})) break;
  }
  if (wholeFile) run.EndOfText();
  const bool longer = total > FIRMWARE_TEXT_MAX || file.size() > FIRMWARE_TEXT_MAX;
  if (const auto search = run.ClashSearch()) {
    // The record that wrote the address first lies in text read before:
    // the file is read again up to the later one. Should that fail, the
    // line stays 0.
    std::string error;
    if (file.Rewind(&error)) {
      for (std::size_t again = 0; again < FIRMWARE_TEXT_MAX;) {
        const std::size_t want = std::min<std::size_t>(kReadChunk, FIRMWARE_TEXT_MAX - again);
        const std::ptrdiff_t got = file.Read({fileText_.get(), want}, &error);
        if (got <= 0) break;
        again += static_cast<std::size_t>(got);
        if (!search->Feed({fileText_.get(), static_cast<std::size_t>(got)})) break;
      }
    }
    run.SetEarlierLine(search->line());
  }
  bytesRead_ = file.bytesRead();
  const LoadResult result = run.Finish(log_, entry.fileName, &image_, &failureReason_, &failureLine_);
  if (longer) {
    // Whatever the lines above say, the user must know that the file's rest
    // (an end record, a version block) was never looked at.
    char line[160];
    const std::size_t mib = FIRMWARE_TEXT_MAX / (1024 * 1024);
    std::snprintf(line, sizeof line, log_.Text(Msg::kFileTooLong), mib, mib);
    log_.AppendLog(line);
  }
  return result;
}

void FirmwareLoader::UnloadFirmware() { image_ = std::make_shared<FirmwareImage>(); }

LoadResult FirmwareLoader::LoadFirmwareText(std::span<const char> text,
                                            std::string_view fileName) {
  const bool wholeFile = text.size() <= FIRMWARE_TEXT_MAX;
  if (!wholeFile) text = text.first(FIRMWARE_TEXT_MAX);
  LoadRun run(decoder_, text.size());
  (void)run.Feed(text);
  if (wholeFile) run.EndOfText();
  if (const auto search = run.ClashSearch()) {
    (void)search->Feed(text);
    run.SetEarlierLine(search->line());
  }
  return run.Finish(log_, fileName, &image_, &failureReason_, &failureLine_);
}

}  // namespace kyt
