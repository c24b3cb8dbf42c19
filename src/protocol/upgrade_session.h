// A window's watch over one upgrade: whether a transfer is under way, and
// what the user is told about it besides the procedure's own lines. Plain
// logic, shared by every window; the window feeds it the device's frames
// and the time, and asks it before it lets the user end the program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/event_log.h"
#include "firmware/firmware_image.h"
#include "protocol/frame_receiver.h"
#include "protocol/upgrade_procedure.h"

namespace kyt {

// How long the device may send no valid frame during a transfer before the
// user is told that it does not answer.
inline constexpr int64_t STALL_LIMIT_MS = 10000;

// A transfer runs from a Start upgrade whose start frame went out until the
// device reports its upgrade done, or until the upgrade is known to have
// failed: the device went away, the user disconnected, or the port closed.
// Install the session as the receiver's FrameHandler in front of the
// procedure. Not thread-safe; every reference must outlive it.
class UpgradeSession final : public FrameHandler {
 public:
  // A steady clock in milliseconds (any origin).
  using SteadyClock = std::function<int64_t()>;

  UpgradeSession(EventLog& log, UpgradeProcedure& procedure, SteadyClock now,
                 int64_t stallLimitMs = STALL_LIMIT_MS);

  // Called with true when a transfer starts and false when it ends.
  void SetRunningChanged(std::function<void(bool)> changed) { runningChanged_ = std::move(changed); }

  // Start upgrade with `image`, loaded from `fileName` (`reloaded`: it was
  // loaded again just now because it had changed on disk). After the
  // procedure's "开始启动升级流程" a line names the file and its application
  // version. A refused start changes nothing here.
  StartResult Start(std::shared_ptr<const FirmwareImage> image, std::string_view fileName,
                    bool reloaded);

  // FrameHandler: notes that the device answered and hands the frame on.
  void HandleDeviceStatus(uint8_t sequence, const uint8_t* payload, uint16_t length) override;
  void HandleDataRequest(uint8_t sequence, const uint8_t* payload) override;
  void ReportDeviceVersions(const uint8_t* payload, uint16_t length) override;

  // Logs once per silence that the device does not answer, when a transfer
  // has had no valid frame for the stall limit. Returns the milliseconds
  // until the next check is due, or -1 while no transfer runs.
  int64_t CheckStall();

  // The link reports the device gone (`reason` as the link gives it).
  void DeviceLost(std::string_view reason);
  // The user disconnected (after the disconnect line).
  void Disconnected();
  // The port was closed by someone else (the device's port vanished from
  // the port list).
  void LinkClosed();

  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] bool stallReported() const { return stallReported_; }

 private:
  void Heard();
  void SetRunning(bool running);
  void Failed();

  EventLog& log_;
  UpgradeProcedure& procedure_;
  SteadyClock now_;
  int64_t stallLimitMs_;
  std::function<void(bool)> runningChanged_;
  bool running_ = false;
  bool stallReported_ = false;
  int64_t lastHeardMs_ = 0;
};

}  // namespace kyt
