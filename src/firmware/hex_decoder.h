// Intel HEX decoder: reads text one character at a time and reports each
// whole record whose checksum holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace kyt {

// A record's byte count field can announce up to 255 data bytes; all of them
// are kept.
inline constexpr uint32_t HEX_MAX_DATA = 255;

struct HexRecord {
  uint32_t length = 0;   // byte count, 0-255
  uint32_t address = 0;  // 16-bit load offset
  uint8_t type = 0;      // 00 data, 01 end of file, 04 extended linear address, ...
  std::array<uint8_t, HEX_MAX_DATA> data{};
};

enum HexState : uint16_t {
  HEX_WAIT_START = 0,
  HEX_LENGTH_HI = 1,
  HEX_LENGTH_LO = 2,
  HEX_ADDRESS_3 = 3,
  HEX_ADDRESS_2 = 4,
  HEX_ADDRESS_1 = 5,
  HEX_ADDRESS_0 = 6,
  HEX_TYPE_HI = 7,
  HEX_TYPE_LO = 8,
  HEX_DATA = 9,
  HEX_CHECKSUM_HI = 10,
  HEX_CHECKSUM_LO = 11,
  HEX_LINE_CR = 12,
  HEX_LINE_LF = 13,
};

enum HexResult : int {
  HEX_NEED_MORE = -1,      // taken or skipped; no record has ended
  HEX_RECORD_OK = 0,       // a record ended and its checksum holds
  HEX_BAD_LINE_END = -2,   // the checksum is not followed by CR LF or LF
  HEX_BAD_CHECKSUM = -3,   // the record ended but its checksum does not hold
  HEX_BAD_CHARACTER = -4,  // a character that is not a hex digit inside a record, or
                           // one that may not stand outside a record
};

// Value of a hex digit (0-9, A-F, a-f), or -1.
[[nodiscard]] constexpr int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// What was wrong with the character that gave the last HEX_BAD_CHARACTER.
enum class HexCharFault : uint8_t {
  kNotHexDigit,        // inside a record, where only hex digits may stand (a line end
                       // there: the record ends before its checksum)
  kOutsideRecord,      // outside a record: neither blank text nor the ':' of a record
  kPartByteOrderMark,  // the text starts with part of a byte-order mark
};

// Details of the last result that refused the text, for telling a user what
// is wrong where.
struct HexFault {
  HexCharFault kind = HexCharFault::kNotHexDigit;  // for HEX_BAD_CHARACTER
  unsigned char character = 0;  // that decided HEX_BAD_CHARACTER or HEX_BAD_LINE_END
  uint8_t checksumGiven = 0;    // for HEX_BAD_CHECKSUM: the record's checksum byte
  uint8_t checksumNeeded = 0;   // and the one that its other bytes need
};

// Whether `c` may stand outside a record: line ends, spaces, tabs and NULs.
[[nodiscard]] constexpr bool IsHexBlank(unsigned char c) {
  return c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '\0';
}

// The UTF-8 byte-order mark, which some editors write at the start of a text.
inline constexpr unsigned char HEX_BYTE_ORDER_MARK[3] = {0xEF, 0xBB, 0xBF};

// One decoder per file being read. Outside a record only blank characters
// (IsHexBlank) may stand, and a UTF-8 byte-order mark at the very start of
// the text; anything else there is HEX_BAD_CHARACTER, so that a record
// whose ':' was damaged is never passed over. A record must end with CR LF
// or LF right after its checksum. After any result other than HEX_NEED_MORE
// the decoder waits for the next ':' again. Lines are counted by their line
// feeds, so that every result can name the line it is about.
class HexDecoder {
 public:
  [[nodiscard]] HexResult DecodeHexChar(char c);
  // Waits for a record again, at the start of a new text (line 1).
  void ResetHexDecoder() {
    state_ = HEX_WAIT_START;
    textStart_ = 0;
    line_ = 1;
    resultLine_ = 0;
  }

  // Reads a whole record at once, for callers that hold the text in memory.
  // `text` starts at the record's ':'. When the record lies complete in
  // `text`, all its digits are hex, its checksum holds and it ends with CR LF
  // or LF, fills record() exactly as feeding those characters to
  // DecodeHexChar would and returns how many characters it used, line feed
  // included. Otherwise returns 0 and the state is unchanged: the caller then
  // feeds the same characters to DecodeHexChar, which gives the exact result
  // (or waits for more text). record() is unspecified after 0, as it is
  // in the middle of a record.
  // REQUIRES: state() == HEX_WAIT_START and text[0] == ':'.
  [[nodiscard]] std::size_t DecodeHexLine(std::span<const char> text) {
    const std::size_t used = ReadLine(text);
    if (used != 0) resultLine_ = line_++;  // the record's own line feed
    return used;
  }

  // Decodes `text`, which continues the text decoded before, and calls
  // onResult(HexResult, const HexRecord&) - or onResult(HexResult, const
  // HexRecord&, uint32_t line), which is handed the result's line - for
  // every result other than HEX_NEED_MORE, in order: the same results, with
  // the same records and lines, that feeding the characters one at a time to
  // DecodeHexChar gives. Stops after a call that returns false. Returns how
  // many characters it used (all of them unless stopped). Whole good records
  // are read as DecodeHexLine reads them; everything else goes through
  // DecodeHexChar.
  template <typename OnResult>
  std::size_t DecodeHexText(std::span<const char> text, OnResult&& onResult);

  // Says that the text has ended. An end-of-file record whose checksum was
  // read needs no line end at the very end of the text: it gives its result
  // now (HEX_RECORD_OK, or HEX_BAD_CHECKSUM), as a line feed would have, and
  // so does one cut after the CR of its line end. Any other unfinished
  // record gives nothing (HEX_NEED_MORE): the text simply ends in it.
  [[nodiscard]] HexResult EndHexText();

  [[nodiscard]] const HexRecord& record() const { return record_; }
  [[nodiscard]] HexState state() const { return state_; }
  // The line (from 1) of the last result other than HEX_NEED_MORE: for a
  // record, the line of its ':'; for a bad character, the line it stands on.
  [[nodiscard]] uint32_t resultLine() const { return resultLine_; }
  // What the last HEX_BAD_CHARACTER, HEX_BAD_LINE_END or HEX_BAD_CHECKSUM
  // was about.
  [[nodiscard]] const HexFault& fault() const { return fault_; }

 private:
  // DecodeHexLine without counting the line.
  std::size_t ReadLine(std::span<const char> text);
  // Every result but HEX_NEED_MORE comes from one of these two, which also
  // count the line feed that decided it.
  [[gnu::noinline]] HexResult Fail(HexResult r, unsigned char c,
                                   HexCharFault kind = HexCharFault::kNotHexDigit);
  HexResult EndOfLine();

  // Bytes of the byte-order mark read at the start of the text (0-3), or
  // kPastStart once anything else has been read.
  static constexpr uint8_t kPastStart = 0xFF;

  HexState state_ = HEX_WAIT_START;
  uint8_t textStart_ = 0;
  HexRecord record_;
  uint8_t length_ = 0;
  uint16_t address_ = 0;
  uint8_t type_ = 0;
  uint16_t dataCount_ = 0;
  uint8_t checksum_ = 0;
  uint8_t high_ = 0;  // first digit of the byte being read
  uint32_t line_ = 1;        // the line being read
  uint32_t resultLine_ = 0;  // see resultLine()
  HexFault fault_;
};

template <typename OnResult>
std::size_t HexDecoder::DecodeHexText(std::span<const char> text, OnResult&& onResult) {
  // The line count stays in a local while whole records are read. A callback
  // that takes the line as a third argument gets it in hand, and
  // resultLine() is then only set for the result that stopped the text.
  constexpr bool kTakesLine = std::is_invocable_v<OnResult&, HexResult, const HexRecord&, uint32_t>;
  auto give = [&](HexResult r, uint32_t at) {
    if constexpr (kTakesLine) {
      return onResult(r, static_cast<const HexRecord&>(record_), at);
    } else {
      resultLine_ = at;
      return onResult(r, static_cast<const HexRecord&>(record_));
    }
  };
  const char* const begin = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  uint32_t line = line_;
  while (i < size) {
    // At the very start of the text, the byte-order mark goes through
    // DecodeHexChar.
    if (state_ == HEX_WAIT_START && textStart_ == kPastStart) {
      // Between records blank characters are skipped.
      while (i < size && IsHexBlank(static_cast<unsigned char>(begin[i]))) {
        line += begin[i] == '\n';
        ++i;
      }
      if (i == size) break;
      if (begin[i] == ':') {
        const std::size_t used = ReadLine(text.subspan(i));
        if (used != 0) {
          i += used;
          const uint32_t at = line++;  // the record's own line feed
          if (!give(HEX_RECORD_OK, at)) {
            line_ = line;
            resultLine_ = at;
            return i;
          }
          continue;
        }
      }
    }
    line_ = line;
    const HexResult r = DecodeHexChar(begin[i++]);
    line = line_;
    if (r != HEX_NEED_MORE && !give(r, resultLine_)) return i;
  }
  line_ = line;
  return size;
}

}  // namespace kyt
