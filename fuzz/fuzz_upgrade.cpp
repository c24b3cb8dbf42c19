// Fuzzes the frame receiver with the upgrade procedure behind it. The input
// is a script: the first byte picks the firmware image, the rest is a list of
// steps - raw device bytes, well-formed device frames (status, data request,
// connect reply, unknown command) built from the input with a valid checksum
// so that they reach the handlers, frames with one bit flipped or a stray
// 0xFE in front, and host actions (Connect, Start upgrade, the port closing,
// the port vanishing in the middle of a write).
//
// Checked on every frame the host writes: it is well-formed, fits
// TX_FRAME_CAPACITY and its checksum holds. Checked against a small model of
// the procedure after every frame the receiver dispatches: a data frame goes
// out exactly for a new request whose offset lies inside the served image and
// whose size fits the transmit buffer, and carries the offset and exactly the
// image's bytes (0xFF past its end); an erase-done is acknowledged exactly when
// new; nothing else writes a frame; the log line and the progress follow.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/image_loader.h"
#include "protocol/frame.h"
#include "protocol/frame_receiver.h"
#include "protocol/upgrade_procedure.h"
#include "support/frames.h"
#include "support/hex_builder.h"
#include "support/host_rig.h"
#include "support/recording_log.h"

namespace {

using namespace kyt;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_upgrade: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// The checksum computed bit by bit from the step function, apart from the
// table-driven code that builds the frames.
uint16_t SlowChecksum(std::span<const uint8_t> frameWithoutChecksum) {
  uint16_t crc = CHECKSUM_START;
  for (std::size_t i = 1; i < frameWithoutChecksum.size(); ++i) crc = ChecksumStep(crc, frameWithoutChecksum[i]);
  return ChecksumStep(crc, CHECKSUM_EXTRA[frameWithoutChecksum[5]]);
}

// One firmware image and the bytes it must hold, computed from the pattern
// that went into its file rather than read back from the loader.
struct TestImage {
  std::shared_ptr<const FirmwareImage> image;
  std::vector<uint8_t> expected;
};

std::vector<TestImage> MakeImages() {
  test::LogFixture logs;
  FirmwareLoader loader(logs.log);
  std::vector<TestImage> images;
  auto add = [&](const std::string& text, std::vector<uint8_t> expected) {
    if (loader.LoadFirmwareText({text.data(), text.size()}, "img.hex") != LoadResult::kOk &&
        !expected.empty()) {
      Fail("test image did not load");
    }
    Check(loader.image()->bytes == expected, "test image differs from its pattern");
    images.push_back({loader.image(), std::move(expected)});
  };
  // No image: a failed load.
  add(":00000001FE\r\n", {});
  // One byte, no extended address.
  add(test::HexLine(0, 0, {0x5A}) + test::EndOfFile(), {0x5A});
  // 4096 bytes at the application address with a hole the file skips.
  {
    std::vector<uint8_t> p = test::PatternBytes(4096, 7);
    std::string text = test::ExtendedLinear(APP_START_ADDRESS);
    for (std::size_t off = 0; off < p.size(); off += 32) {
      if (off >= 1024 && off < 1536) continue;
      text += test::HexLine(static_cast<uint16_t>(off), 0, std::vector<uint8_t>(p.begin() + off, p.begin() + off + 32));
    }
    text += test::EndOfFile();
    for (std::size_t k = 1024; k < 1536; ++k) p[k] = 0xFF;
    add(text, p);
  }
  // A boot area plus 5000 bytes, based where the boot area is cut off.
  {
    const std::vector<uint8_t> p = test::PatternBytes(BOOT_AREA_SIZE + 5000, 9);
    add(test::HexFile(BOOT_AREA_BASE, p, 255), std::vector<uint8_t>(p.begin() + BOOT_AREA_SIZE, p.end()));
  }
  // 70,000 bytes: more than one transmit buffer.
  {
    const std::vector<uint8_t> p = test::PatternBytes(70000, 11);
    add(test::HexFile(APP_START_ADDRESS, p, 200), p);
  }
  return images;
}

// The progress bar: a range and a position.
struct Progress final : ProgressView {
  void SetProgressRange(uint32_t m) override { maximum = m; }
  void SetProgressPosition(uint32_t p) override { position = p; }
  [[nodiscard]] uint32_t ProgressMaximum() const override { return maximum; }
  uint32_t maximum = 100;
  uint32_t position = 0;
};

// A serial link that checks every frame as it is written and can lose the
// port during a write.
class CheckingLink final : public SerialLink {
 public:
  bool Open(const std::string&, std::string* error) override {
    if (refuseOpen) {
      if (error) *error = "Device or resource busy";
      return false;
    }
    open = true;
    return true;
  }
  void Close() override { open = false; }
  [[nodiscard]] bool IsOpen() const override { return open; }
  bool Write(std::span<const uint8_t> bytes) override {
    Check(bytes.size() >= FRAME_OVERHEAD, "frame shorter than its header");
    Check(bytes.size() <= TX_FRAME_CAPACITY, "frame larger than TX_FRAME_CAPACITY");
    for (std::size_t i = 0; i < FRAME_SYNC.size(); ++i) Check(bytes[i] == FRAME_SYNC[i], "frame without sync");
    Check(bytes[5] == 0, "host frame with a sequence other than 0");
    const std::size_t n = bytes[6] | bytes[7] << 8;
    Check(n + FRAME_OVERHEAD == bytes.size(), "length field does not match the frame");
    const uint16_t crc = SlowChecksum(bytes.first(FRAME_HEADER_SIZE + n));
    Check(bytes[FRAME_HEADER_SIZE + n] == static_cast<uint8_t>(crc) &&
              bytes[FRAME_HEADER_SIZE + n + 1] == static_cast<uint8_t>(crc >> 8),
          "frame checksum does not verify");
    if (!open) return false;
    if (vanishOnWrite) {
      // The device is unplugged while the frame goes out.
      vanishOnWrite = false;
      open = false;
      return false;
    }
    ++frames;
    last.assign(bytes.begin(), bytes.end());
    return true;
  }

  bool open = false;
  bool refuseOpen = false;
  bool vanishOnWrite = false;
  uint64_t frames = 0;
  std::vector<uint8_t> last;
};

// Sits between the receiver and the procedure and checks each dispatch
// against the model.
class ModelCheck final : public FrameHandler {
 public:
  ModelCheck(UpgradeProcedure& proc, CheckingLink& link, test::RecordingLog& log,
             Progress& progress)
      : proc_(proc), link_(link), log_(log), progress_(progress) {}

  void HandleDeviceStatus(uint8_t sequence, const uint8_t* payload, uint16_t length) override {
    const bool isNew = sequence != lastStatus_;
    lastStatus_ = sequence;
    const uint32_t code = length == 4 ? GetU32(payload) : 0;
    const bool wasOpen = link_.open && !link_.vanishOnWrite;
    const uint64_t before = link_.frames;
    proc_.HandleDeviceStatus(sequence, payload, length);
    const uint64_t sent = link_.frames - before;
    if (isNew && length == 4 && code == STATUS_ERASE_DONE && wasOpen) {
      Check(sent == 1, "new erase-done not acknowledged once");
      static const std::vector<uint8_t> kAck = {0xFE, 0x55, 0xAA, 0xFD, 0x02, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x5A};
      Check(link_.last == kAck, "erase acknowledge differs");
    } else {
      Check(sent == 0, "status frame answered without cause");
    }
    if (isNew && length == 4 && code == STATUS_UPGRADE_DONE) {
      Check(proc_.upgradeDone(), "upgrade done not recorded");
      Check(progress_.position == progress_.maximum, "progress not full after upgrade done");
    }
    CheckProgress();
  }

  void HandleDataRequest(uint8_t sequence, const uint8_t* payload) override {
    const bool isNew = sequence != lastRequest_;
    lastRequest_ = sequence;
    const uint32_t offset = GetU32(payload);
    const uint32_t size = GetU32(payload + 4);
    const bool willWrite = link_.open && !link_.vanishOnWrite;
    const std::size_t rowsBefore = log_.rows.size();
    const uint64_t before = link_.frames;
    proc_.HandleDataRequest(sequence, payload);
    const uint64_t sent = link_.frames - before;
    if (!isNew) {
      Check(sent == 0, "repeated request answered");
      Check(log_.rows.size() == rowsBefore, "repeated request logged");
      return;
    }
    Check(log_.rows.size() == rowsBefore + 1, "new request not logged once");
    const std::string want = "Programming->" + std::to_string(offset) + "Byte";
    Check(log_.rows.back().substr(15) == want, "request line differs (offset must print unsigned)");
    const bool answerable = offset < served_->size() && size <= TX_MAX_CHUNK && willWrite;
    if (!answerable) {
      Check(sent == 0, "request answered that must not be");
      CheckProgress();
      return;
    }
    Check(sent == 1, "new request inside the image not answered");
    const std::vector<uint8_t>& f = link_.last;
    Check(f[4] == CMD_DATA, "answer is not a data frame");
    Check(f.size() == std::size_t{size} + 4 + FRAME_OVERHEAD, "data frame of the wrong size");
    Check(GetU32(f.data() + FRAME_HEADER_SIZE) == offset, "data frame carries another offset");
    const uint8_t* bytes = f.data() + FRAME_HEADER_SIZE + 4;
    for (uint32_t k = 0; k < size; ++k) {
      const uint64_t at = uint64_t{offset} + k;
      const uint8_t want8 = at < served_->size() ? (*served_)[at] : 0xFF;
      if (bytes[k] != want8) Fail("data frame byte differs from the image");
    }
    CheckProgress();
  }

  void ReportDeviceVersions(const uint8_t* payload, uint16_t length) override {
    const std::size_t rowsBefore = log_.rows.size();
    const uint64_t before = link_.frames;
    proc_.ReportDeviceVersions(payload, length);
    Check(link_.frames == before, "connect reply answered with a frame");
    const std::size_t lines = log_.rows.size() - rowsBefore;
    Check(log_.rows[rowsBefore].substr(15) == "KYT设备连接成功!!!", "connect reply not logged");
    Check(lines == (length == 8 ? 3u : 2u), "connect reply logged the wrong number of lines");
    if (length != 4 && length != 8) Check(log_.rows.back().substr(15) == "错误的参数", "bad reply not refused");
  }

  // Host actions, checked the same way.
  void Connect(bool havePort) {
    const uint64_t before = link_.frames;
    const bool willOpen = link_.open || (havePort && !link_.refuseOpen);
    const bool willWrite = willOpen && !link_.vanishOnWrite;
    (void)proc_.Connect();
    Check(link_.frames - before == (willWrite ? 1u : 0u), "connect frame count wrong");
    if (willWrite) {
      static const std::vector<uint8_t> kConnect = {0xFE, 0x55, 0xAA, 0xFD, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x83, 0xAF};
      Check(link_.last == kConnect, "connect frame differs");
    }
  }

  void Start(const TestImage& img) {
    const uint64_t before = link_.frames;
    const int clearsBefore = log_.clears;
    const bool willStart = !img.expected.empty() && link_.open;
    const bool willWrite = willStart && !link_.vanishOnWrite;
    (void)proc_.Start(img.image);
    Check(link_.frames - before == (willWrite ? 1u : 0u), "start frame count wrong");
    if (!willStart) {
      Check(log_.clears == clearsBefore, "refused start cleared the log");
      return;
    }
    served_ = &img.expected;
    if (willWrite) {
      Check(link_.last.size() == 18 && link_.last[4] == CMD_START, "start frame differs");
      Check(GetU32(link_.last.data() + 8) == img.expected.size(), "start frame announces another length");
      Check(GetU32(link_.last.data() + 12) == APP_START_ADDRESS, "start frame announces another address");
    }
    Check(progress_.maximum >= 1, "empty progress range");
    CheckProgress();
  }

 private:
  void CheckProgress() const { Check(progress_.position <= progress_.maximum, "progress past its range"); }

  UpgradeProcedure& proc_;
  CheckingLink& link_;
  test::RecordingLog& log_;
  Progress& progress_;
  uint8_t lastStatus_ = 0xFF;
  uint8_t lastRequest_ = 0xFF;
  const std::vector<uint8_t>* served_ = &kNothing;
  static inline const std::vector<uint8_t> kNothing{};
};

// Reads the script; past its end every read gives 0.
class Script {
 public:
  Script(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool done() const { return pos_ >= size_; }
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t{U8()} << (8 * k);
    return v;
  }
  std::vector<uint8_t> Bytes(std::size_t n) {
    std::vector<uint8_t> v;
    while (n-- > 0 && !done()) v.push_back(U8());
    return v;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Offsets and sizes that matter more than random 32-bit values.
uint32_t PickOffset(Script& s, uint32_t imageLength) {
  switch (s.U8() % 4) {
    case 0: return s.U32();
    case 1: return imageLength + static_cast<int8_t>(s.U8());  // around the end
    case 2: return static_cast<uint32_t>(s.U8()) * 256;
    default: return IMAGE_CAPACITY - s.U8();
  }
}

uint32_t PickSize(Script& s) {
  static constexpr uint32_t kSpecial[] = {0, 1, 256, 4096, 65522, 65523, 65536, 0xFFFFFFFF, 0x80000000};
  switch (s.U8() % 3) {
    case 0: return kSpecial[s.U8() % std::size(kSpecial)];
    case 1: return s.U8();
    default: return s.U32();
  }
}

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::vector<TestImage>* images = new std::vector<TestImage>(MakeImages());
  Script s(data, size);
  const TestImage& img = (*images)[s.U8() % images->size()];

  test::LogFixture logs;
  Progress progress;
  CheckingLink link;
  bool havePort = true;
  test::WindowRendering rendering(logs.log, progress);
  UpgradeProcedure proc(rendering, link, [&]() -> std::optional<std::string> {
    if (!havePort) return std::nullopt;
    return std::string("/dev/ttyACM0");
  });
  ModelCheck model(proc, link, logs.sink, progress);
  FrameReceiver receiver(model);

  auto feed = [&](const std::vector<uint8_t>& bytes) { receiver.Receive(bytes); };

  while (!s.done()) {
    const uint8_t op = s.U8();
    switch (op % 12) {
      case 0:  // raw bytes from the line
        feed(s.Bytes(s.U8()));
        break;
      case 1: {  // status frame, usually 4 bytes
        const uint8_t seq = s.U8();
        const uint8_t len = (op & 0x80) ? s.U8() % (RX_MAX_PAYLOAD + 1) : 4;
        std::vector<uint8_t> p(len, 0);
        const uint32_t code = (op & 0x40) ? s.U32() : s.U8() % 5;
        if (len >= 4) PutU32(p.data(), code);
        feed(test::FrameOf(CMD_STATUS, seq, p));
        break;
      }
      case 2:
      case 3: {  // data request
        const uint8_t seq = s.U8();
        uint8_t p[8];
        PutU32(p, PickOffset(s, img.image->length()));
        PutU32(p + 4, PickSize(s));
        feed(test::FrameOf(CMD_DATA, seq, p));
        break;
      }
      case 4: {  // connect reply of any length
        const uint8_t seq = s.U8();
        std::vector<uint8_t> p = s.Bytes(s.U8() % (RX_MAX_PAYLOAD + 1));
        feed(test::FrameOf(CMD_CONNECT, seq, p));
        break;
      }
      case 5: {  // another command, or a data frame of the wrong length
        const uint8_t cmd = s.U8();
        const uint8_t seq = s.U8();
        std::vector<uint8_t> p = s.Bytes(s.U8() % (RX_MAX_PAYLOAD + 1));
        feed(test::FrameOf(cmd, seq, p));
        break;
      }
      case 6:  // a stray 0xFE right before the next step's bytes
        feed({0xFE});
        break;
      case 7: {  // a request with one bit flipped: must never be served
        const uint8_t seq = s.U8();
        uint8_t p[8];
        PutU32(p, PickOffset(s, img.image->length()));
        PutU32(p + 4, PickSize(s));
        std::vector<uint8_t> f = test::FrameOf(CMD_DATA, seq, p);
        const uint16_t bit = s.U8() % (f.size() * 8 - 8) + 8;  // the first sync byte starts no frame
        f[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        const uint64_t before = link.frames;
        const RxState stateBefore = receiver.state();
        feed(f);
        // Fed from idle, a request with one bit wrong is never answered: the
        // checksum catches every single-bit error, and the one flip that
        // shortens the frame (length 8 to 0) leaves a data frame of the
        // wrong length, which is dropped.
        if (stateBefore == RX_SYNC0) Check(link.frames == before, "a request with a flipped bit was answered");
        break;
      }
      case 8:
        model.Connect(havePort);
        break;
      case 9:
        model.Start(img);
        break;
      case 10:  // the line itself
        switch (s.U8() % 5) {
          case 0: link.Close(); break;                        // unplugged
          case 1: link.vanishOnWrite = true; break;           // unplugged during the next write
          case 2: link.refuseOpen = !link.refuseOpen; break;  // another program holds the port
          case 3: havePort = !havePort; break;                // no device port listed
          default: break;
        }
        break;
      default: {  // a run of bytes that looks like a frame start
        std::vector<uint8_t> b = {0xFE, 0x55, 0xAA, 0xFD};
        const std::vector<uint8_t> more = s.Bytes(s.U8() % 16);
        b.insert(b.end(), more.begin(), more.end());
        feed(b);
        break;
      }
    }
  }
  return 0;
}
