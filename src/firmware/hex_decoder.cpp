#include "firmware/hex_decoder.h"

namespace kyt {

HexResult HexDecoder::EndOfLine() {
  unsigned s = length_ + (address_ & 0xFF) + (address_ >> 8) + type_;
  for (unsigned i = 0; i < length_; ++i) s += record_.data[i];
  state_ = HEX_WAIT_START;
  return ((s + checksum_) & 0xFF) == 0 ? HEX_RECORD_OK : HEX_BAD_CHECKSUM;
}

HexResult HexDecoder::DecodeHexChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (state_ == HEX_WAIT_START) {
    if (c == ':') {
      length_ = 0;
      address_ = 0;
      type_ = 0;
      state_ = HEX_LENGTH_HI;
    }
    return HEX_NEED_MORE;
  }
  if (state_ == HEX_LINE_CR) {
    if (c == '\r') {
      state_ = HEX_LINE_LF;
      return HEX_NEED_MORE;
    }
    if (c == '\n') return EndOfLine();  // LF alone, as in files checked out on Linux
    return Fail(HEX_BAD_LINE_END);
  }
  if (state_ == HEX_LINE_LF) {
    if (c == '\n') return EndOfLine();
    return Fail(HEX_BAD_LINE_END);
  }

  const int v = HexDigitValue(c);
  if (v < 0) return Fail(HEX_BAD_CHARACTER);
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
      state_ = length_ == 0 ? HEX_CHECKSUM_HI : HEX_DATA;
      break;
    case HEX_DATA: {
      const unsigned i = dataCount_ / 2;
      if ((dataCount_ & 1) == 0) {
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
      state_ = HEX_LINE_CR;
      break;
    default:
      break;
  }
  return HEX_NEED_MORE;
}

}  // namespace kyt
