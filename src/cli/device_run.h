// One device's connect or upgrade for kytflash, driven by the system's device
// loop: any number of runs share one loop, each with its own link, receiver
// and procedure over the same immutable image. The run itself waits for
// nothing: the loop hands it the bytes its port received, the loss of the
// line and the passing of time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/device_link.h"
#include "cli/progress_meter.h"
#include "common/event_log.h"
#include "firmware/firmware_image.h"
#include "protocol/frame_receiver.h"
#include "protocol/upgrade_procedure.h"

namespace kyt::cli {

enum class Mode { kConnect, kUpgrade };

class DeviceRun final : public UpgradeListener, private FrameHandler {
 public:
  // `image` is null for connect; an empty `port` means none was found.
  // Console and clock outlive the run; `link` (closed) is the run's own.
  DeviceRun(Mode mode, std::string port, double timeoutSec, Console& console, const Clock& clock,
            std::shared_ptr<const FirmwareImage> image, std::unique_ptr<DeviceLink> link);

  // With it, a device that already runs the image's application version is
  // left alone: the run ends as "skipped", status 0.
  void SetSkipSame(bool skip) { skipSame_ = skip; }
  // Called once when the run ends, before its result is printed (the record
  // line); returns false when that failed. The result of the command's only
  // device, which is the last thing printed, then says so and carries the
  // command's status: 2 where the run alone would give 0.
  void SetOnFinish(std::function<bool(const DeviceRun&)> onFinish) { onFinish_ = std::move(onFinish); }

  // Opens the port and sends Connect; a run that cannot is finished at once.
  void Start(double now);
  // Bytes the port received, in order, however the system split them.
  void OnBytes(std::span<const uint8_t> bytes, double now);
  // The line went away (unplugged, hung up): the run ends as unplugged.
  void OnLinkLost(const std::string& reason, double now);
  // Ends the run when its time is up; call at deadline() or later.
  void OnTime(double now);
  // When OnTime must be called next (seconds on the caller's clock).
  [[nodiscard]] double deadline() const;
  // SIGINT, SIGTERM or SIGHUP: the run ends now with 128 + signal.
  void Interrupt(int signal, double now);

  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& port() const { return port_; }
  // The run's link, for the loop that reads it; closed once finished.
  [[nodiscard]] DeviceLink& link() { return *link_; }
  [[nodiscard]] DeviceOutcome Outcome() const;

 private:
  // FrameHandler: every verified frame is a sign of life, then goes on to
  // the procedure.
  void HandleDeviceStatus(uint8_t sequence, const uint8_t* payload, uint16_t length) override;
  void HandleDataRequest(uint8_t sequence, const uint8_t* payload) override;
  void ReportDeviceVersions(const uint8_t* payload, uint16_t length) override;

  // UpgradeListener.
  void OnDeviceVersions(bool valid, uint32_t boot, std::optional<uint32_t> app) override;
  void OnDataRequest(uint32_t offset, uint32_t size, bool answered) override;
  void OnEraseDone() override;
  void OnUpgradeDone() override;

  // Why the device counts as silent or stuck at `now`.
  [[nodiscard]] std::string SilenceMessage(double now) const;
  void Finish(int status, const std::string& message);

  // A progress bar that keeps its values: kytflash draws its own.
  class KeptProgress final : public ProgressView {
   public:
    void SetProgressRange(uint32_t maximum) override { maximum_ = maximum; }
    void SetProgressPosition(uint32_t) override {}
    [[nodiscard]] uint32_t ProgressMaximum() const override { return maximum_; }

   private:
    uint32_t maximum_ = 1;
  };

  Mode mode_;
  std::string port_;
  double timeoutSec_;
  Console& console_;
  std::shared_ptr<const FirmwareImage> image_;
  DeviceLogSink sink_;
  EventLog log_;
  std::unique_ptr<DeviceLink> link_;
  KeptProgress progress_;
  UpgradeProcedure procedure_;
  FrameReceiver receiver_;
  std::optional<ProgressMeter> meter_;

  double now_ = 0;
  double startedAt_ = 0;
  double lastValid_ = 0;     // the last verified frame (or the start)
  uint64_t bytesIn_ = 0;     // every byte received
  uint64_t bytesAtValid_ = 0;
  bool connected_ = false;
  bool started_ = false;
  bool transferring_ = false;  // the erase is done: from now on the transfer must move
  bool requested_ = false;     // a data request has come
  uint32_t furthestOffset_ = 0;
  double lastProgress_ = 0;    // the first erase-done, or when furthestOffset_ last moved on
  bool finished_ = false;
  double finishedAt_ = 0;
  int status_ = 0;
  std::string message_;
  bool skipSame_ = false;
  bool skipped_ = false;
  std::optional<uint32_t> deviceBoot_;
  std::optional<uint32_t> deviceApp_;
  std::function<bool(const DeviceRun&)> onFinish_;
};

}  // namespace kyt::cli
