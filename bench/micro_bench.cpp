// Micro-benchmarks of the core's hot paths: HEX decoding and loading, the
// frame checksum, the frame receiver and the answer to a data request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "dialog/dialog_logic.h"
#include "dialog/views.h"
#include "firmware/hex_decoder.h"
#include "firmware/image_loader.h"
#include "hex_gen.h"
#include "platform/system_clock.h"
#include "protocol/frame.h"
#include "protocol/frame_receiver.h"
#include "protocol/host_log.h"
#include "protocol/host_run.h"
#include "protocol/upgrade_procedure.h"
#include "serial/serial_link.h"

namespace {

using namespace kyt;

// The 10 MB text of bench/gen_hex's default file, made once.
const std::string& HexText() {
  static const std::string text = bench::MakeHexText();
  return text;
}

class StillClock final : public Clock {
 public:
  [[nodiscard]] WallTime WallNow() const override { return {}; }
  [[nodiscard]] SteadyTime SteadyNow() const override { return {}; }
  [[nodiscard]] TimeOfDay LocalTimeOfDay() const override { return {12, 34, 56, 789}; }
};

// Takes the finished lines and keeps the last one, as cheaply as a sink can.
class NullSink final : public LogSink {
 public:
  void AddLogRow(std::string_view line) override {
    ++rows;
    benchmark::DoNotOptimize(line.data());
  }
  void ClearLogRows() override {}
  uint64_t rows = 0;
};

class NullProgress final : public ProgressView {
 public:
  void SetProgressRange(uint32_t maximum) override { max_ = maximum; }
  void SetProgressPosition(uint32_t position) override { benchmark::DoNotOptimize(position); }
  [[nodiscard]] uint32_t ProgressMaximum() const override { return max_; }

 private:
  uint32_t max_ = 1;
};

// A host run's events as the window takes them: the log line formatted and
// stamped, the progress bar moved.
class WindowLike final : public HostObserver {
 public:
  WindowLike(EventLog& log, ProgressView& bar) : log_(log), bar_(bar) {}
  void OnHostEvent(const HostEvent& event) override {
    LogHostEvent(log_, event);
    ShowHostProgress(bar_, event);
  }

 private:
  EventLog& log_;
  ProgressView& bar_;
};

// An open link that counts what it is given and sends it nowhere.
class CountingLink final : public SerialLink {
 public:
  bool Open(const std::string&, std::string*) override { return true; }
  void Close() override {}
  [[nodiscard]] bool IsOpen() const override { return true; }
  bool Write(std::span<const uint8_t> bytes) override {
    ++frames;
    this->bytes += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    return true;
  }
  uint64_t frames = 0;
  uint64_t bytes = 0;
};

// ----- HEX ---------------------------------------------------------------

void BM_DecodeHexChar(benchmark::State& state) {
  const std::string& text = HexText();
  HexDecoder d;
  uint64_t records = 0;
  for (auto _ : state) {
    d.ResetHexDecoder();
    for (const char c : text) records += d.DecodeHexChar(c) == HEX_RECORD_OK;
  }
  benchmark::DoNotOptimize(records);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeHexChar)->Unit(benchmark::kMillisecond);

void BM_DecodeHexText(benchmark::State& state) {
  const std::string& text = HexText();
  HexDecoder d;
  uint64_t records = 0;
  for (auto _ : state) {
    d.ResetHexDecoder();
    d.DecodeHexText(text, [&](HexResult r, const HexRecord& rec) {
      records += rec.length;
      return r == HEX_RECORD_OK;
    });
  }
  benchmark::DoNotOptimize(records);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeHexText)->Unit(benchmark::kMillisecond);

// The whole load of the text in memory: decode, place, version scan, boot
// area cut, log lines. Steady state: the same loader loads it again and
// again.
void BM_LoadFirmwareText(benchmark::State& state) {
  const std::string& text = HexText();
  StillClock clock;
  NullSink sink;
  EventLog log(clock, sink);
  FirmwareLoader loader(log);
  for (auto _ : state) {
    if (loader.LoadFirmwareText(text, "fw.hex") != LoadResult::kOk) {
      state.SkipWithError("the benchmark's text did not load");
      break;
    }
    benchmark::DoNotOptimize(loader.image()->bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadFirmwareText)->Unit(benchmark::kMillisecond);

// The same from a file (KYT_BENCH_HEX, or skipped), read in pieces from the
// page cache.
void BM_LoadFirmwareFile(benchmark::State& state) {
  const char* path = std::getenv("KYT_BENCH_HEX");
  if (path == nullptr) {
    state.SkipWithError("set KYT_BENCH_HEX to a HEX file made by gen_hex");
    return;
  }
  StillClock clock;
  NullSink sink;
  EventLog log(clock, sink);
  FirmwareLoader loader(log);
  int64_t bytes = 0;
  for (auto _ : state) {
    if (loader.LoadFirmware({path, "fw.hex"}) != LoadResult::kOk) {
      state.SkipWithError("the file did not load");
      break;
    }
    bytes += static_cast<int64_t>(loader.image()->length());
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * HexText().size()));
}
BENCHMARK(BM_LoadFirmwareFile)->Unit(benchmark::kMillisecond);

// ----- frames ------------------------------------------------------------

void BM_FrameChecksum(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<uint8_t> frame(FRAME_HEADER_SIZE + n, 0x5A);
  uint16_t crc = 0;
  for (auto _ : state) {
    crc ^= FrameChecksum(frame.data(), frame.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_FrameChecksum)->Arg(1)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(65526);

class CountingHandler final : public FrameHandler {
 public:
  void HandleDeviceStatus(uint8_t, const uint8_t*, uint16_t) override { ++frames; }
  void HandleDataRequest(uint8_t, const uint8_t* payload) override {
    ++frames;
    benchmark::DoNotOptimize(payload);
  }
  void ReportDeviceVersions(const uint8_t*, uint16_t) override { ++frames; }
  uint64_t frames = 0;
};

// Data requests as the device sends them: one sequence after another, each
// asking for the next 256 bytes.
std::vector<uint8_t> RequestStream(std::size_t count, uint32_t chunk) {
  std::vector<uint8_t> stream;
  uint8_t frame[FRAME_OVERHEAD + 8];
  for (std::size_t k = 0; k < count; ++k) {
    uint8_t payload[8];
    PutU32(payload, static_cast<uint32_t>(k * chunk));
    PutU32(payload + 4, chunk);
    const std::size_t n =
        BuildFrame(frame, sizeof frame, CMD_DATA, static_cast<uint8_t>(k % 255), payload);
    stream.insert(stream.end(), frame, frame + n);
  }
  return stream;
}

void BM_ReceiveByte(benchmark::State& state) {
  const std::vector<uint8_t> stream = RequestStream(4096, 256);
  CountingHandler handler;
  FrameReceiver rx(handler);
  for (auto _ : state) {
    for (const uint8_t b : stream) rx.ReceiveByte(b);
  }
  if (handler.frames != static_cast<uint64_t>(state.iterations()) * 4096) state.SkipWithError("frames were lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 4096));
}
BENCHMARK(BM_ReceiveByte);

// ----- answering the device ----------------------------------------------

// One new data request answered: the data frame built from the image and
// written, the "Programming->" line formatted and logged, the progress bar
// moved. The argument is the chunk size; `Clock` is the time source of the
// log stamps (the real clock costs a time-zone conversion per line).
template <typename ClockType>
void BM_HandleDataRequest(benchmark::State& state) {
  const auto chunk = static_cast<uint32_t>(state.range(0));
  StillClock still;
  ClockType clock;
  NullSink sink;
  EventLog log(clock, sink);
  NullProgress progress;
  CountingLink link;
  WindowLike window(log, progress);
  UpgradeProcedure proc(window, link, [] { return std::optional<std::string>("/dev/null"); });

  StillClock loaderClock;
  NullSink loaderSink;
  EventLog loaderLog(loaderClock, loaderSink);
  FirmwareLoader loader(loaderLog);
  if (loader.LoadFirmwareText(HexText(), "fw.hex") != LoadResult::kOk) {
    state.SkipWithError("the benchmark's text did not load");
    return;
  }
  (void)proc.Start(loader.image());
  link.frames = 0;  // the start frame
  const uint32_t length = loader.image()->length();

  uint8_t payload[8];
  uint32_t offset = 0;
  uint8_t sequence = 0;
  for (auto _ : state) {
    PutU32(payload, offset);
    PutU32(payload + 4, chunk);
    proc.HandleDataRequest(sequence, payload);
    sequence = static_cast<uint8_t>(sequence + 1);
    offset += chunk;
    if (offset >= length) offset = 0;
  }
  if (link.frames != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("a request went unanswered");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  benchmark::DoNotOptimize(still.LocalTimeOfDay());
}
BENCHMARK_TEMPLATE(BM_HandleDataRequest, StillClock)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK_TEMPLATE(BM_HandleDataRequest, platform::SystemClock)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);

// The bytes of one request frame through the host run's receiver into the
// procedure, as the link delivers them: the window's whole work per chunk.
void BM_RequestToAnswer(benchmark::State& state) {
  const auto chunk = static_cast<uint32_t>(state.range(0));
  platform::SystemClock clock;
  NullSink sink;
  EventLog log(clock, sink);
  NullProgress progress;
  CountingLink link;
  WindowLike window(log, progress);
  HostRun host(link, [] { return std::optional<std::string>("/dev/null"); }, window, SilencePolicy{});

  StillClock loaderClock;
  NullSink loaderSink;
  EventLog loaderLog(loaderClock, loaderSink);
  FirmwareLoader loader(loaderLog);
  if (loader.LoadFirmwareText(HexText(), "fw.hex") != LoadResult::kOk) {
    state.SkipWithError("the benchmark's text did not load");
    return;
  }
  (void)host.Start(loader.image(), "fw.hex", false, clock.SteadyNow());
  link.frames = 0;  // the start frame
  const std::size_t count = loader.image()->length() / chunk;
  const std::vector<uint8_t> stream = RequestStream(count, chunk);
  const std::size_t frameSize = FRAME_OVERHEAD + 8;
  std::size_t k = 0;
  for (auto _ : state) {
    host.Receive(std::span<const uint8_t>(stream.data() + k * frameSize, frameSize), clock.SteadyNow());
    if (++k == count) k = 0;
  }
  if (link.frames + 1 < static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("a request went unanswered");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk));
}
BENCHMARK(BM_RequestToAnswer)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
