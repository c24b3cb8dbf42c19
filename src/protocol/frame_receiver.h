// Assembles a byte stream into verified frames. The host's receiver hands
// each device frame, by command, to a FrameHandler; the emulated device takes
// the host's frames, up to a whole data frame, as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "protocol/frame.h"

namespace kyt {

// Largest payload the receiver accepts; device frames carry 4 or 8 bytes.
inline constexpr uint16_t RX_MAX_PAYLOAD = 64;

// What the receiver calls for each verified frame. `payload` stays valid and
// unchanged while the call runs, and the receiver is already waiting for the
// next frame, so a sink may send frames or feed more bytes elsewhere.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void HandleFrame(uint8_t command, uint8_t sequence, const uint8_t* payload,
                           uint16_t length) = 0;
};

// The host's side: device frames by command.
class FrameHandler : public FrameSink {
 public:
  // Every verified CMD_STATUS frame, whatever its length.
  virtual void HandleDeviceStatus(uint8_t sequence, const uint8_t* payload, uint16_t length) = 0;
  // Every verified CMD_DATA frame with exactly 8 payload bytes.
  virtual void HandleDataRequest(uint8_t sequence, const uint8_t* payload) = 0;
  // Every verified CMD_CONNECT frame, whatever its length.
  virtual void ReportDeviceVersions(const uint8_t* payload, uint16_t length) = 0;

  void HandleFrame(uint8_t command, uint8_t sequence, const uint8_t* payload,
                   uint16_t length) final;
};

enum RxState : uint8_t {
  RX_SYNC0 = 0,
  RX_SYNC1 = 1,
  RX_SYNC2 = 2,
  RX_SYNC3 = 3,
  RX_COMMAND = 4,
  RX_SEQUENCE = 5,
  RX_LENGTH_LO = 6,
  RX_LENGTH_HI = 7,
  RX_PAYLOAD = 8,
  RX_CHECKSUM_LO = 9,
  RX_CHECKSUM_HI = 10,
};

// One receiver per link. Frames whose length field exceeds `maxPayload` are
// refused as noise (the buffer, FRAME_OVERHEAD + maxPayload bytes, is
// allocated once here). Not thread-safe; the sink must outlive it.
class FrameReceiver {
 public:
  explicit FrameReceiver(FrameSink& sink, uint16_t maxPayload = RX_MAX_PAYLOAD);

  // Advances the state machine by one byte; after the last checksum byte of
  // a frame, verifies it and calls the sink at most once.
  void ReceiveByte(uint8_t b);
  // The same for every byte in order; a payload is copied in one piece.
  void Receive(std::span<const uint8_t> bytes);

  [[nodiscard]] RxState state() const { return state_; }
  // Frames dropped for a bad checksum or a refused length since construction.
  [[nodiscard]] uint64_t droppedFrames() const { return dropped_; }

 private:
  void VerifyAndDispatch();

  FrameSink& sink_;
  uint16_t maxPayload_;
  RxState state_ = RX_SYNC0;
  std::unique_ptr<uint8_t[]> bytes_;
  uint8_t command_ = 0;
  uint8_t sequence_ = 0;
  uint16_t length_ = 0;
  uint16_t count_ = 0;
  uint8_t checksumLo_ = 0;
  uint8_t checksumHi_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace kyt
