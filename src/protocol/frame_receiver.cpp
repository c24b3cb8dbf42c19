#include "protocol/frame_receiver.h"

#include <algorithm>
#include <cstring>

namespace kyt {

void FrameHandler::HandleFrame(uint8_t command, uint8_t sequence, const uint8_t* payload,
                               uint16_t length) {
  switch (command) {
    case CMD_STATUS:
      HandleDeviceStatus(sequence, payload, length);
      break;
    case CMD_DATA:
      if (length == 8) HandleDataRequest(sequence, payload);
      break;
    case CMD_CONNECT:
      ReportDeviceVersions(payload, length);
      break;
    default:
      break;
  }
}

FrameReceiver::FrameReceiver(FrameSink& sink, uint16_t maxPayload)
    : sink_(sink), maxPayload_(maxPayload), bytes_(new uint8_t[FRAME_OVERHEAD + maxPayload]()) {}

void FrameReceiver::Receive(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  while (p < end) {
    if (state_ == RX_PAYLOAD) {
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - p), length_ - count_);
      std::memcpy(bytes_.get() + FRAME_HEADER_SIZE + count_, p, n);
      count_ = static_cast<uint16_t>(count_ + n);
      p += n;
      if (count_ == length_) state_ = RX_CHECKSUM_LO;
    } else {
      ReceiveByte(*p++);
    }
  }
}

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
      if (length_ > maxPayload_) {
        // Too long for any frame of this link: the header was noise or corrupted.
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
  const uint16_t expected = FrameChecksum(bytes_.get(), FRAME_HEADER_SIZE + length_);
  if (expected != static_cast<uint16_t>(checksumHi_ << 8 | checksumLo_)) {
    ++dropped_;
    return;
  }
  sink_.HandleFrame(command_, sequence_, bytes_.get() + FRAME_HEADER_SIZE, length_);
}

}  // namespace kyt
