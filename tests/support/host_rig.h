// One device's host side with recording fakes around it, the way every test,
// fuzz target and benchmark builds it: a HostRun over a recording link, its
// events rendered as the window renders them (the log lines and the progress
// bar) and kept. The time stands still until the test moves `now`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dialog/dialog_logic.h"
#include "protocol/frame.h"
#include "protocol/host_log.h"
#include "protocol/host_run.h"
#include "support/frames.h"
#include "support/recording_log.h"
#include "support/upgrade_fakes.h"

namespace kyt::test {

// A host run's events as the window shows them: lines into `log`, the bar
// into `bar`; every event kept (without its text).
class WindowRendering final : public HostObserver {
 public:
  WindowRendering(EventLog& log, ProgressView& bar) : log_(log), bar_(bar) {}
  void OnHostEvent(const HostEvent& event) override {
    LogHostEvent(log_, event);
    ShowHostProgress(bar_, event);
    events.push_back(event);
    events.back().detail = {};
  }

  // The kinds in order.
  [[nodiscard]] std::vector<HostEventKind> Kinds() const {
    std::vector<HostEventKind> kinds;
    for (const HostEvent& e : events) kinds.push_back(e.kind);
    return kinds;
  }
  // The data requests in order.
  [[nodiscard]] std::vector<HostEvent> Requests() const {
    std::vector<HostEvent> out;
    for (const HostEvent& e : events) {
      if (e.kind == HostEventKind::kProgress) out.push_back(e);
    }
    return out;
  }
  [[nodiscard]] int Count(HostEventKind kind) const {
    int n = 0;
    for (const HostEvent& e : events) n += e.kind == kind ? 1 : 0;
    return n;
  }

  std::vector<HostEvent> events;

 private:
  EventLog& log_;
  ProgressView& bar_;
};

// The device's port is /dev/ttyACM0 unless `devicePort` is cleared.
struct HostRig {
  explicit HostRig(SilencePolicy policy = {}) : host(link, [this] { return devicePort; }, rendering, policy) {}

  ConnectResult Connect() { return host.Connect(now); }
  StartResult Start(std::shared_ptr<const FirmwareImage> image, std::string_view fileName = "app.hex",
                    bool reloaded = false) {
    return host.Start(std::move(image), fileName, reloaded, now);
  }
  // Bytes as the device put them on the line.
  void Feed(std::span<const uint8_t> bytes) { host.Receive(bytes, now); }
  void Status(uint8_t seq, std::span<const uint8_t> payload) { Feed(FrameOf(CMD_STATUS, seq, payload)); }
  void Request(uint8_t seq, uint32_t offset, uint32_t size) {
    Feed(FrameOf(CMD_DATA, seq, U32s({offset, size})));
  }
  void Versions(std::span<const uint8_t> payload) { Feed(FrameOf(CMD_CONNECT, 1, payload)); }
  std::optional<HostRun::Time> Watch() { return host.Watch(now); }

  [[nodiscard]] const UpgradeProcedure& proc() const { return host.procedure(); }
  [[nodiscard]] std::vector<std::string> Texts() const { return sink.Texts(); }

  FixedClock clock;
  RecordingLog sink;
  EventLog log{clock, sink};
  FakeProgress progress;
  RecordingLink link;
  WindowRendering rendering{log, progress};
  std::optional<std::string> devicePort = "/dev/ttyACM0";
  HostRun::Time now{std::chrono::seconds(1)};
  HostRun host;
};

}  // namespace kyt::test
