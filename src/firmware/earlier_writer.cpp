/*
 * Decodes the text again, following its extended addresses, until the later line, a failed record
 * or the end record stops it for good.
 */
#include "firmware/earlier_writer.h"

namespace kyt {

bool EarlierWriter::Feed(std::span<const char> text) {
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
      // A record of 16 bytes from 32 covers offsets 32 to 47; a later match replaces an earlier
      // one.
      if (offset_ >= from && offset_ < from + rec.length) line_ = decoder_.resultLine();
    }
    return true;
  });
  return !done_;
}

}  // namespace kyt
