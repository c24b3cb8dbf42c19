#include "firmware/hex_decoder.h"

namespace kyt {
namespace {

// Digit values for DecodeHexLine; 0xF0 marks a character that is not a hex
// digit, so the OR of all of a record's entries is below 16 only when every
// one of them was a digit.
constexpr std::array<uint8_t, 256> MakeDigitTable() {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    const int v = HexDigitValue(static_cast<unsigned char>(c));
    t[c] = v < 0 ? 0xF0 : static_cast<uint8_t>(v);
  }
  return t;
}
constexpr std::array<uint8_t, 256> DIGIT = MakeDigitTable();

}  // namespace

// Takes text[0] to be ':' without testing it or state_, so it fits only between records. Even when
// it returns 0, record_.data may have been overwritten.
std::size_t HexDecoder::ReadLine(std::span<const char> text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // After part of a byte-order mark the ':' itself is a bad character.
  if (textStart_ == 1 || textStart_ == 2) return 0;
  // ':' and the length: the length says how long the rest must be.
  if (n < 3) return 0;
  unsigned bad = DIGIT[p[1]] | DIGIT[p[2]];
  if (bad > 15) return 0;
  const unsigned length = DIGIT[p[1]] << 4 | DIGIT[p[2]];
  // ':' LL AAAA TT data CC, then at least the line feed.
  const std::size_t digitsEnd = 1 + 2 * (4 + std::size_t{length} + 1);
  // Length 16 gives digitsEnd 43: ':' at 0, digits at 1 to 42, line end at 43. No digit read below
  // passes the end.
  if (n < digitsEnd + 1) return 0;

  auto byteAt = [&](std::size_t i) {
    const unsigned hi = DIGIT[p[i]];
    const unsigned lo = DIGIT[p[i + 1]];
    bad |= hi | lo;
    return static_cast<uint8_t>(hi << 4 | lo);
  };
  const uint8_t addressHi = byteAt(3);
  const uint8_t addressLo = byteAt(5);
  const uint8_t type = byteAt(7);
  unsigned sum = length + addressHi + addressLo + type;
  const unsigned char* q = p + 9;
  // A bad digit does not stop the loop; it stays in bad, tested once after the checksum.
  for (unsigned i = 0; i < length; ++i, q += 2) {
    const unsigned hi = DIGIT[q[0]];
    const unsigned lo = DIGIT[q[1]];
    bad |= hi | lo;
    const auto b = static_cast<uint8_t>(hi << 4 | lo);
    record_.data[i] = b;
    sum += b;
  }
  const uint8_t checksum = byteAt(digitsEnd - 2);
  // All bytes and the checksum must add up to a multiple of 256: in :00000001FF, 0x01 + 0xFF =
  // 0x100.
  if (bad > 15 || ((sum + checksum) & 0xFF) != 0) return 0;

  std::size_t used;
  if (p[digitsEnd] == '\n') {
    used = digitsEnd + 1;
  } else if (p[digitsEnd] == '\r' && digitsEnd + 1 < n && p[digitsEnd + 1] == '\n') {
    // A carriage return that ends the text gives 0, as its line feed is not there yet.
    used = digitsEnd + 2;
  } else {
    return 0;
  }
  record_.length = length;
  record_.address = static_cast<uint32_t>(addressHi) << 8 | addressLo;
  record_.type = type;
  textStart_ = kPastStart;
  return used;
}

HexResult HexDecoder::Fail(HexResult r, unsigned char c, HexCharFault kind) {
  state_ = HEX_WAIT_START;
  fault_.kind = kind;
  fault_.character = c;
  // Taken before line_ moves, so a line feed that is itself the fault is reported on the line it
  // ends.
  resultLine_ = line_;
  line_ += c == '\n';
  return r;
}

HexResult HexDecoder::EndOfLine() {
  unsigned s = length_ + (address_ & 0xFF) + (address_ >> 8) + type_;
  for (unsigned i = 0; i < length_; ++i) s += record_.data[i];
  state_ = HEX_WAIT_START;
  resultLine_ = line_++;  // the record's line feed
  if (((s + checksum_) & 0xFF) == 0) return HEX_RECORD_OK;
  fault_.checksumGiven = checksum_;
  // A sum of 0x01 needs 0xFF; a low byte of 0 gives 0x100, which the cast makes 0.
  fault_.checksumNeeded = static_cast<uint8_t>(0x100 - (s & 0xFF));
  return HEX_BAD_CHECKSUM;
}

HexResult HexDecoder::EndHexText() {
  constexpr uint8_t kEndOfFile = 1;
  if ((state_ != HEX_LINE_CR && state_ != HEX_LINE_LF) || type_ != kEndOfFile) return HEX_NEED_MORE;
  return EndOfLine();
}

HexResult HexDecoder::DecodeHexChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (state_ == HEX_WAIT_START) {
    if (textStart_ != kPastStart) {
      if (textStart_ < sizeof HEX_BYTE_ORDER_MARK && c == HEX_BYTE_ORDER_MARK[textStart_]) {
        ++textStart_;
        return HEX_NEED_MORE;
      }
      // textStart_ counts matched mark bytes: 0 means no mark, the full size a whole one, anything
      // between a broken one.
      const bool partMark = textStart_ != 0 && textStart_ < sizeof HEX_BYTE_ORDER_MARK;
      textStart_ = kPastStart;
      if (partMark) return Fail(HEX_BAD_CHARACTER, c, HexCharFault::kPartByteOrderMark);
    }
    if (c == ':') {
      length_ = 0;
      address_ = 0;
      type_ = 0;
      state_ = HEX_LENGTH_HI;
      return HEX_NEED_MORE;
    }
    // Anything but blank text here is a record whose ':' was lost or
    // damaged, or no HEX text at all.
    if (!IsHexBlank(c)) return Fail(HEX_BAD_CHARACTER, c, HexCharFault::kOutsideRecord);
    line_ += c == '\n';
    return HEX_NEED_MORE;
  }
  if (state_ == HEX_LINE_CR) {
    if (c == '\r') {
      state_ = HEX_LINE_LF;
      return HEX_NEED_MORE;
    }
    if (c == '\n') return EndOfLine();  // LF alone, as in files checked out on Linux
    return Fail(HEX_BAD_LINE_END, c);
  }
  if (state_ == HEX_LINE_LF) {
    if (c == '\n') return EndOfLine();
    return Fail(HEX_BAD_LINE_END, c);
  }

  const int v = HexDigitValue(c);
  if (v < 0) return Fail(HEX_BAD_CHARACTER, c);
  const auto d = static_cast<uint8_t>(v);
  switch (state_) {
    case HEX_LENGTH_HI:
      high_ = d;
      state_ = HEX_LENGTH_LO;
      break;
    case HEX_LENGTH_LO:
      length_ = static_cast<uint8_t>(high_ << 4 | d);
      record_.length = length_;
      state_ = HEX_ADDRESS_3;
      break;
    case HEX_ADDRESS_3:
    case HEX_ADDRESS_2:
    case HEX_ADDRESS_1:
      address_ = static_cast<uint16_t>(address_ << 4 | d);
      // Relies on the address states having consecutive values in digit order.
      state_ = static_cast<HexState>(state_ + 1);
      break;
    case HEX_ADDRESS_0:
      address_ = static_cast<uint16_t>(address_ << 4 | d);
      record_.address = address_;
      state_ = HEX_TYPE_HI;
      break;
    case HEX_TYPE_HI:
      high_ = d;
      state_ = HEX_TYPE_LO;
      break;
    case HEX_TYPE_LO:
      type_ = static_cast<uint8_t>(high_ << 4 | d);
      record_.type = type_;
      dataCount_ = 0;
      // An empty record must skip HEX_DATA, which counts a digit before comparing and so would
      // never meet 0.
      state_ = length_ == 0 ? HEX_CHECKSUM_HI : HEX_DATA;
      break;
    case HEX_DATA: {
      const unsigned i = dataCount_ / 2;
      if ((dataCount_ & 1) == 0) {
        // The high digit assigns, clearing what an earlier record left; the low one is merged in.
        record_.data[i] = static_cast<uint8_t>(d << 4);
      } else {
        record_.data[i] = static_cast<uint8_t>(record_.data[i] | d);
      }
      ++dataCount_;
      if (dataCount_ == 2u * length_) state_ = HEX_CHECKSUM_HI;
      break;
    }
    case HEX_CHECKSUM_HI:
      high_ = d;
      state_ = HEX_CHECKSUM_LO;
      break;
    case HEX_CHECKSUM_LO:
      checksum_ = static_cast<uint8_t>(high_ << 4 | d);
      // The sum is tested only at the line end, so record_ holds unchecked values until
      // HEX_RECORD_OK.
      state_ = HEX_LINE_CR;
      break;
    default:
      break;
  }
  return HEX_NEED_MORE;
}

}  // namespace kyt
