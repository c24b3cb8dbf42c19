#include "devsim/device_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kyt {

namespace {

constexpr std::size_t VERSION_REPLY_MAX = 1024;

}  // namespace

AnswerTime DeviceStats::AnswerQuantile(double q) const {
  if (answerTimes.empty()) return AnswerTime::zero();
  std::vector<AnswerTime> sorted = answerTimes;
  const double clamped = std::clamp(q, 0.0, 1.0);
  const auto n = static_cast<double>(sorted.size());
  std::size_t rank = static_cast<std::size_t>(std::ceil(clamped * n));
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank - 1),
                   sorted.end());
  return sorted[rank - 1];
}

DeviceSim::DeviceSim(const DeviceOptions& options)
    : options_(options), rng_(options.seed) {
  options_.chunk = std::clamp<uint32_t>(options_.chunk, 1, static_cast<uint32_t>(TX_MAX_CHUNK));
  options_.versionBytes = std::clamp(options_.versionBytes, 0, static_cast<int>(VERSION_REPLY_MAX));
  options_.erasingReports = std::max(options_.erasingReports, 0);
  scratch_.resize(FRAME_OVERHEAD + std::max<std::size_t>(8, options_.versionBytes));
}

// splitmix64: small, fast, and the same sequence on every platform for a seed.
uint64_t DeviceSim::NextRandom() {
  uint64_t z = (rng_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

bool DeviceSim::Chance(double p) {
  if (p <= 0) return false;
  return static_cast<double>(NextRandom() >> 11) * 0x1.0p-53 < p;
}

uint8_t DeviceSim::NewSequence(FrameKind kind) {
  uint8_t s = nextSequence_;
  // The host drops a status or a request whose sequence equals that of the
  // previous one of its kind; 0xFF is what it remembers before the first.
  if (kind == KIND_STATUS && s == lastStatusSequence_) ++s;
  if (kind == KIND_REQUEST && s == lastRequestSequence_) ++s;
  if (kind == KIND_STATUS) lastStatusSequence_ = s;
  if (kind == KIND_REQUEST) lastRequestSequence_ = s;
  nextSequence_ = static_cast<uint8_t>(s + 1);
  return s;
}

void DeviceSim::Send(uint8_t command, FrameKind kind, std::span<const uint8_t> payload,
                     bool recoverable, std::vector<uint8_t>& out) {
  const std::size_t size =
      BuildFrame(scratch_.data(), scratch_.size(), command, NewSequence(kind), payload);
  ++stats_.framesSent;

  if (Chance(options_.noise)) {
    const int count = 1 + static_cast<int>(NextRandom() % 16);
    for (int i = 0; i < count; ++i) {
      // Never 0xFE: noise must not look like the start of a frame.
      uint8_t b = static_cast<uint8_t>(NextRandom() % 255);
      if (b >= 0xFE) ++b;
      out.push_back(b);
    }
    stats_.noiseBytes += static_cast<uint64_t>(count);
  }
  if (Chance(options_.strayFe)) {
    out.push_back(0xFE);
    ++stats_.strayFes;
  }
  // Only frames the device sends again on its own may be lost; a lost
  // connect reply or completion report would leave the host waiting forever.
  if (recoverable && Chance(options_.corrupt)) {
    const std::size_t bits = (size - FRAME_HEADER_SIZE) * 8;
    const std::size_t bit = NextRandom() % bits;
    scratch_[FRAME_HEADER_SIZE + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    ++stats_.corruptedFrames;
  }
  out.insert(out.end(), scratch_.data(), scratch_.data() + size);
  if (kind != KIND_OTHER && Chance(options_.repeat)) {
    out.insert(out.end(), scratch_.data(), scratch_.data() + size);
    ++stats_.repeatedFrames;
  }
}

void DeviceSim::SendConnectReply(std::vector<uint8_t>& out) {
  std::vector<uint8_t> payload(static_cast<std::size_t>(options_.versionBytes), 0);
  uint8_t words[8];
  PutU32(words, options_.bootVersion);
  PutU32(words + 4, options_.appVersion);
  // An empty reply has no buffer, and memcpy must never see a null pointer.
  std::copy_n(words, std::min<std::size_t>(8, payload.size()), payload.begin());
  Send(CMD_CONNECT, KIND_OTHER, payload, false, out);
}

void DeviceSim::SendStatus(uint32_t code, std::vector<uint8_t>& out) {
  uint8_t payload[4];
  PutU32(payload, code);
  Send(CMD_STATUS, KIND_STATUS, payload, code != STATUS_UPGRADE_DONE, out);
}

void DeviceSim::SendRequest(SteadyTime now, std::vector<uint8_t>& out) {
  const uint32_t left = nextOffset_ < stats_.imageLength ? stats_.imageLength - nextOffset_ : 0;
  uint64_t size = std::min(options_.chunk, left);
  if (options_.stall == Stall::kPastEnd) size = options_.chunk;
  else if (size == left) size += options_.pastEnd;  // the last request may reach past the end
  requestSize_ = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
  uint8_t payload[8];
  PutU32(payload, nextOffset_);
  PutU32(payload + 4, requestSize_);
  Send(CMD_DATA, KIND_REQUEST, payload, true, out);
  ++stats_.requests;
  requestSentAt_ = now;
  deadline_ = now + std::chrono::milliseconds(options_.retryMs);
}

void DeviceSim::RequestNextOrFinish(SteadyTime now, std::vector<uint8_t>& out) {
  if (options_.unplugAfterBytes >= 0 &&
      stats_.bytesReceived >= static_cast<uint64_t>(options_.unplugAfterBytes)) {
    state_ = DEV_UNPLUGGED;
    deadline_ = SteadyTime::max();
    return;
  }
  const uint64_t answered = stats_.answerTimes.size();
  if (options_.stallOnce >= 0 && !stalledOnce_ && nextOffset_ < stats_.imageLength &&
      answered >= static_cast<uint64_t>(options_.stallOnce)) {
    // Nothing more until a new start frame: no request, no retry.
    stalledOnce_ = stalled_ = true;
    ++stats_.stalls;
    state_ = DEV_TRANSFER;
    deadline_ = SteadyTime::max();
    return;
  }
  if (options_.skipBlank) {
    while (nextOffset_ < stats_.imageLength && NextPieceIsBlank()) {
      const uint32_t piece = std::min(options_.chunk, stats_.imageLength - nextOffset_);
      stats_.blankSkipped += piece;
      nextOffset_ += piece;
    }
  }
  if (nextOffset_ >= stats_.imageLength ||
      (options_.doneEarly >= 0 && answered >= static_cast<uint64_t>(options_.doneEarly))) {
    SendStatus(STATUS_UPGRADE_DONE, out);
    state_ = DEV_DONE;
    deadline_ = SteadyTime::max();
    stats_.doneAt = now;
    ++stats_.upgrades;
    return;
  }
  state_ = DEV_TRANSFER;
  if (options_.paceMs > 0) {
    // Asked for once the pause is over (OnTick); nothing is open meanwhile.
    pacing_ = true;
    deadline_ = now + std::chrono::milliseconds(options_.paceMs);
    return;
  }
  SendRequest(now, out);
}

bool DeviceSim::NextPieceIsBlank() const {
  if (!options_.known) return false;
  const std::vector<uint8_t>& known = *options_.known;
  const uint64_t end = std::min<uint64_t>(uint64_t{nextOffset_} + options_.chunk, stats_.imageLength);
  for (uint64_t i = nextOffset_; i < end && i < known.size(); ++i) {
    if (known[i] != 0xFF) return false;
  }
  return true;
}

void DeviceSim::SendStallFrame(std::vector<uint8_t>& out) {
  switch (options_.stall) {
    case Stall::kErasing:
      SendStatus(STATUS_ERASING, out);
      break;
    case Stall::kConnect:
      SendConnectReply(out);
      break;
    case Stall::kUnknown: {
      const uint8_t payload[4] = {0, 0, 0, 0};
      Send(CMD_UNKNOWN_TO_HOSTS, KIND_OTHER, payload, true, out);
      break;
    }
    case Stall::kNone:
    case Stall::kPastEnd:
      break;
  }
}

void DeviceSim::HandleStart(SteadyTime now, std::vector<uint8_t>& out) {
  if (length_ != 8) {
    ++stats_.badFrames;
    return;
  }
  const uint32_t length = GetU32(payload_);
  const uint32_t address = GetU32(payload_ + 4);
  // The device writes the application at its one start address and has room
  // for maxImage bytes; it refuses anything else rather than erase the wrong
  // place or run past its flash.
  if (address != APP_START_ADDRESS || length > options_.maxImage) {
    ++stats_.refusedStarts;
    return;
  }
  ++stats_.starts;
  stats_.imageLength = length;
  stats_.bytesReceived = 0;
  stats_.startedAt = now;
  stats_.doneAt.reset();
  stats_.answerTimes.clear();
  image_.assign(length, 0xFF);
  nextOffset_ = 0;
  requestSize_ = 0;
  eraseStep_ = 0;
  pacing_ = false;
  stalled_ = false;
  stats_.blankSkipped = 0;
  state_ = DEV_ERASING;
  deadline_ = EraseStep(0);
  OnTick(now, out);
}

// Step k of the erase (0 .. erasingReports) is due this long after the start:
// the STATUS_ERASING reports spread evenly, STATUS_ERASE_DONE at eraseMs.
SteadyTime DeviceSim::EraseStep(int k) const {
  const Duration erase = std::chrono::milliseconds(options_.eraseMs);
  const int reports = options_.erasingReports;
  if (reports == 0) return stats_.startedAt + erase;
  return stats_.startedAt + erase * k / reports;
}

void DeviceSim::HandleEraseAck(SteadyTime now, std::vector<uint8_t>& out) {
  // Acks of re-sent erase-done reports arrive late; only the first counts.
  if (state_ != DEV_WAIT_ERASE_ACK) return;
  if (Chance(options_.drop)) {
    ++stats_.droppedAnswers;
    return;
  }
  nextOffset_ = 0;
  if (options_.stall == Stall::kPastEnd) {
    // Never a piece of the image: from its end on, further each time.
    nextOffset_ = stats_.imageLength;
    state_ = DEV_TRANSFER;
    SendRequest(now, out);
    return;
  }
  RequestNextOrFinish(now, out);
}

void DeviceSim::HandleData(SteadyTime now, std::vector<uint8_t>& out) {
  if (length_ < 4) {
    ++stats_.badFrames;
    return;
  }
  const uint8_t* payload = payload_;
  const uint32_t offset = GetU32(payload);
  if (state_ != DEV_TRANSFER || pacing_ || stalled_ || offset != nextOffset_ || offset >= stats_.imageLength ||
      length_ - 4 != requestSize_) {
    // Late answers to a request asked again, or answers of the wrong size.
    ++stats_.wrongAnswers;
    return;
  }
  if (Chance(options_.drop)) {
    ++stats_.droppedAnswers;
    return;
  }
  const uint32_t inImage = std::min(requestSize_, stats_.imageLength - offset);
  std::memcpy(image_.data() + offset, payload + 4, inImage);
  for (uint32_t i = inImage; i < requestSize_; ++i) {
    if (payload[4 + i] != 0xFF) ++stats_.badPadding;
  }
  stats_.bytesReceived += inImage;
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(now - requestSentAt_);
  stats_.answerTimes.emplace_back(static_cast<uint32_t>(std::min<int64_t>(took.count(), UINT32_MAX)));
  nextOffset_ += inImage;
  RequestNextOrFinish(now, out);
}

void DeviceSim::HandleFrame(uint8_t command, uint8_t /*sequence*/, const uint8_t* payload,
                            uint16_t length) {
  // Once unplugged the device takes nothing more, even from the same read.
  if (state_ == DEV_UNPLUGGED) return;
  payload_ = payload;
  length_ = length;
  const SteadyTime now = now_;
  std::vector<uint8_t>& out = *out_;
  switch (command) {
    case CMD_CONNECT:
      ++stats_.connects;
      SendConnectReply(out);
      break;
    case CMD_START:
      HandleStart(now, out);
      break;
    case CMD_ERASE_ACK:
      HandleEraseAck(now, out);
      break;
    case CMD_DATA:
      HandleData(now, out);
      break;
    default:
      ++stats_.badFrames;  // the host sends no other command
      break;
  }
}

void DeviceSim::OnHostBytes(std::span<const uint8_t> bytes, SteadyTime now,
                            std::vector<uint8_t>& out) {
  if (state_ == DEV_UNPLUGGED) return;
  // What a line that loops back hands the host: its own bytes, first.
  if (options_.echo) out.insert(out.end(), bytes.begin(), bytes.end());
  if (options_.silent) return;
  now_ = now;
  out_ = &out;
  const uint64_t droppedBefore = receiver_.droppedFrames();
  receiver_.Receive(bytes);
  stats_.badFrames += receiver_.droppedFrames() - droppedBefore;
  out_ = nullptr;
}

void DeviceSim::OnTick(SteadyTime now, std::vector<uint8_t>& out) {
  if (options_.silent) return;
  switch (state_) {
    case DEV_ERASING:
      if (options_.stall != Stall::kNone && options_.stall != Stall::kPastEnd) {
        // Busy for ever, never done erasing.
        if (now >= deadline_) {
          SendStallFrame(out);
          deadline_ = now + std::chrono::milliseconds(options_.retryMs);
        }
        break;
      }
      while (state_ == DEV_ERASING && now >= deadline_) {
        if (eraseStep_ < options_.erasingReports) {
          SendStatus(STATUS_ERASING, out);
          deadline_ = EraseStep(++eraseStep_);
        } else {
          SendStatus(STATUS_ERASE_DONE, out);
          state_ = DEV_WAIT_ERASE_ACK;
          deadline_ = now + std::chrono::milliseconds(options_.retryMs);
        }
      }
      break;
    case DEV_WAIT_ERASE_ACK:
      if (now >= deadline_) {
        ++stats_.retries;
        SendStatus(STATUS_ERASE_DONE, out);
        deadline_ = now + std::chrono::milliseconds(options_.retryMs);
      }
      break;
    case DEV_TRANSFER:
      if (!stalled_ && now >= deadline_) {
        if (pacing_) {
          pacing_ = false;
        } else {
          ++stats_.retries;
          if (options_.stall == Stall::kPastEnd && nextOffset_ <= UINT32_MAX - options_.chunk) {
            nextOffset_ += options_.chunk;
          }
        }
        SendRequest(now, out);
      }
      break;
    case DEV_IDLE:
    case DEV_DONE:
    case DEV_UNPLUGGED:
      break;
  }
}

SteadyTime DeviceSim::NextDeadline() const {
  if (options_.silent) return SteadyTime::max();
  switch (state_) {
    case DEV_ERASING:
    case DEV_WAIT_ERASE_ACK:
    case DEV_TRANSFER:
      return deadline_;
    case DEV_IDLE:
    case DEV_DONE:
    case DEV_UNPLUGGED:
      break;
  }
  return SteadyTime::max();
}

}  // namespace kyt
