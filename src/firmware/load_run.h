// One load of a HEX text: the records placed into the image as the text
// comes, every record type's handling, and the report at the end. A new
// record type is handled in OnOtherRecord (load_run.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/event_log.h"
#include "firmware/earlier_writer.h"
#include "firmware/firmware_image.h"
#include "firmware/hex_addressing.h"
#include "firmware/hex_decoder.h"
#include "firmware/image_loader.h"
#include "firmware/page_prefetch.h"
#include "firmware/written_coverage.h"

namespace kyt {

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
  // The digest of the file's bytes, for the image.
  void SetFileSha256(std::string digest) { img_->fileSha256 = std::move(digest); }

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
  WrittenCoverage coverage_;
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
  // Last: ahead of the fields above it slowed the load by 2-3 %.
  PagePrefetch prefetch_;
};

}  // namespace kyt
