#include "protocol/frame_receiver.h"

namespace kyt {

void FrameReceiver::ReceiveByte(uint8_t b) {
  switch (state_) {
    case RX_SYNC0:
      if (b == FRAME_SYNC[0]) {
        bytes_[0] = b;
        state_ = RX_SYNC1;
      }
      break;
    case RX_SYNC1:
    case RX_SYNC2:
    case RX_SYNC3: {
      const unsigned pos = state_;
      if (b == FRAME_SYNC[pos]) {
        bytes_[pos] = b;
        state_ = static_cast<RxState>(state_ + 1);
      } else if (b == FRAME_SYNC[0]) {
        // A mismatching 0xFE may be the start of the real frame (a stray
        // 0xFE in front of it, or a sync cut short by lost bytes): begin again
        // from it instead of dropping it.
        bytes_[0] = b;
        state_ = RX_SYNC1;
      } else {
        state_ = RX_SYNC0;
      }
      break;
    }
    case RX_COMMAND:
      command_ = b;
      bytes_[4] = b;
      state_ = RX_SEQUENCE;
      break;
    case RX_SEQUENCE:
      sequence_ = b;
      bytes_[5] = b;
      state_ = RX_LENGTH_LO;
      break;
    case RX_LENGTH_LO:
      length_ = b;
      bytes_[6] = b;
      state_ = RX_LENGTH_HI;
      break;
    case RX_LENGTH_HI:
      length_ = static_cast<uint16_t>(length_ + 256 * b);
      if (length_ > RX_MAX_PAYLOAD) {
        // Too long for any device frame: the header was noise or corrupted.
        // The would-be payload is searched for the next sync.
        length_ = 0;
        ++dropped_;
        state_ = RX_SYNC0;
        break;
      }
      bytes_[7] = b;
      count_ = 0;
      state_ = length_ == 0 ? RX_CHECKSUM_LO : RX_PAYLOAD;
      break;
    case RX_PAYLOAD:
      bytes_[FRAME_HEADER_SIZE + count_] = b;
      ++count_;
      if (count_ == length_) state_ = RX_CHECKSUM_LO;
      break;
    case RX_CHECKSUM_LO:
      checksumLo_ = b;
      bytes_[FRAME_HEADER_SIZE + length_] = b;
      state_ = RX_CHECKSUM_HI;
      break;
    case RX_CHECKSUM_HI:
      checksumHi_ = b;
      bytes_[FRAME_HEADER_SIZE + length_ + 1] = b;
      state_ = RX_SYNC0;  // before the handler runs, so it finds us ready
      VerifyAndDispatch();
      break;
  }
}

void FrameReceiver::VerifyAndDispatch() {
  const uint16_t expected = FrameChecksum(bytes_.data(), FRAME_HEADER_SIZE + length_);
  if (expected != static_cast<uint16_t>(checksumHi_ << 8 | checksumLo_)) {
    ++dropped_;
    return;
  }
  const uint8_t* payload = bytes_.data() + FRAME_HEADER_SIZE;
  switch (command_) {
    case CMD_STATUS:
      handler_.HandleDeviceStatus(sequence_, payload, length_);
      break;
    case CMD_DATA:
      if (length_ == 8) handler_.HandleDataRequest(sequence_, payload);
      break;
    case CMD_CONNECT:
      handler_.ReportDeviceVersions(payload, length_);
      break;
    default:
      break;
  }
}

}  // namespace kyt
