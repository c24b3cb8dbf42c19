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
#include "cli/version_relation.h"
#include "base/event_log.h"
#include "firmware/firmware_image.h"
#include "protocol/host_run.h"

namespace kyt::cli {

enum class Mode { kConnect, kUpgrade };

class DeviceRun final : private HostObserver {
 public:
  // `image` is null for connect; an empty `port` means none was found.
  // Console and clock outlive the run; `link` (closed) is the run's own.
  DeviceRun(Mode mode, std::string port, Duration timeout, Console& console, const Clock& clock,
            std::shared_ptr<const FirmwareImage> image, std::unique_ptr<DeviceLink> link);

  // With it, a device that already runs the image's application version is
  // left alone: the run ends as "skipped", status 0.
  void SetSkipSame(bool skip) { skipSame_ = skip; }
  // With it, only a device whose application version is older than the
  // image's (of the same kind) is upgraded; any other is "skipped", status 0.
  void SetOnlyNewer(bool only) { onlyNewer_ = only; }
  // Which try on this port the run is (--retries): 1 for the first.
  void SetAttempt(int attempt) { attempt_ = attempt; }
  [[nodiscard]] int attempt() const { return attempt_; }
  // How long the device's erase may take (--erase-timeout).
  void SetEraseTimeout(Duration bound);
  // Called once when the run ends, before its result is printed (the record
  // line); returns false when that failed. The result of the command's only
  // device, which is the last thing printed, then says so and carries the
  // command's status: 2 where the run alone would give 0.
  void SetOnFinish(std::function<bool(const DeviceRun&)> onFinish) { onFinish_ = std::move(onFinish); }
  // What the port is (its USB identity, if any) and the host's name, for
  // the record and --json; said in a "device" event when the run starts.
  // The port's USB identity (none: not a USB port), as SetIdentity gave it.
  [[nodiscard]] const std::optional<platform::PortIdentity>& usb() const { return usb_; }
  void SetIdentity(std::optional<platform::PortIdentity> usb, std::string station) {
    usb_ = std::move(usb);
    station_ = std::move(station);
  }

  // Opens the port and sends Connect; a run that cannot is finished at once.
  void Start(SteadyTime now);
  // Bytes the port received, in order, however the system split them.
  void OnBytes(std::span<const uint8_t> bytes, SteadyTime now);
  // The line went away (unplugged, hung up): the run ends as unplugged.
  void OnLinkLost(const std::string& reason, SteadyTime now);
  // Ends the run when its time is up; call at deadline() or later.
  void OnTime(SteadyTime now);
  // When OnTime must be called next, on the clock's steady time;
  // SteadyTime::max() when never.
  [[nodiscard]] SteadyTime deadline() const;
  // SIGINT, SIGTERM or SIGHUP: the run ends now with 128 + signal.
  void Interrupt(int signal, SteadyTime now);

  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& port() const { return port_; }
  // The run's link, for the loop that reads it; closed once finished.
  [[nodiscard]] DeviceLink& link() { return *link_; }
  [[nodiscard]] DeviceOutcome Outcome() const;

 private:
  // HostObserver: the log lines kytflash prints, and what it does about
  // the device's answers.
  void OnHostEvent(const HostEvent& event) override;
  void OnDeviceVersions(bool valid, uint32_t length, uint32_t boot, std::optional<uint32_t> app);
  void OnDataRequest(uint32_t offset, uint32_t size, bool answered);
  void OnUpgradeDone();

  // Why --only-newer or --skip-same leaves the device alone.
  [[nodiscard]] std::string SkipReason(VersionRelation relation) const;
  // Why the device counts as silent or stuck.
  [[nodiscard]] std::string SilenceMessage(const HostEvent& gaveUp) const;
  void Finish(int status, const std::string& message);

  Mode mode_;
  std::string port_;
  Duration timeout_;
  Duration eraseTimeout_;
  Console& console_;
  std::shared_ptr<const FirmwareImage> image_;
  DeviceLogSink sink_;
  EventLog log_;
  std::unique_ptr<DeviceLink> link_;
  HostRun host_;
  std::optional<ProgressMeter> meter_;

  SteadyTime now_{};
  SteadyTime startedAt_{};
  bool connected_ = false;
  bool started_ = false;
  bool finished_ = false;
  SteadyTime finishedAt_{};
  int status_ = 0;
  std::string message_;
  bool skipSame_ = false;
  bool onlyNewer_ = false;
  bool skipped_ = false;
  int attempt_ = 1;
  std::optional<uint32_t> deviceBoot_;
  std::optional<uint32_t> deviceApp_;
  std::function<bool(const DeviceRun&)> onFinish_;
  std::optional<platform::PortIdentity> usb_;
  std::string station_;
};

}  // namespace kyt::cli
