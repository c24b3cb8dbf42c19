// The host's side of a KYT upgrade: the Connect and Start upgrade actions and
// the answers to the device's frames. The device drives the transfer; the
// host answers each new frame at once and never retransmits. What happens is
// told as events (protocol/host_events.h); the host run (protocol/host_run.h)
// owns the procedure and is the one that hears them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "firmware/firmware_image.h"
#include "protocol/frame.h"
#include "protocol/frame_receiver.h"
#include "protocol/host_events.h"
#include "serial/serial_link.h"

namespace kyt {

// Where the device's port is, e.g. "/dev/ttyACM0"; nullopt when no device
// port is known.
using DevicePortLocator = std::function<std::optional<std::string>()>;

// Result of Connect, for callers that must tell the cases apart.
enum class ConnectResult : int {
  kSent = 0,          // the connect frame was written
  kNoDevicePort = -1, // no device port known; nothing sent
  kOpenFailed = -2,   // the port did not open; nothing sent
  kWriteFailed = -3,  // the port is open but refused the frame
};

// Result of Start upgrade.
enum class StartResult : int {
  kStarted = 0,
  kNoImage = -1,     // no image or an empty one; nothing sent, log kept
  kPortClosed = -2,  // nothing sent, log kept
  kWriteFailed = -3, // the start frame was refused by the link
};

// One per device link, fed the verified frames of the link's FrameReceiver.
// Not thread-safe; every reference given to the constructor must outlive
// the procedure.
class UpgradeProcedure final : public FrameHandler {
 public:
  UpgradeProcedure(HostObserver& events, SerialLink& link, DevicePortLocator devicePort);

  // Sends the connect frame, opening the device's port first if the link is
  // closed. A failed open tells the system's reason and sends nothing.
  ConnectResult Connect();

  // Announces `image` to the device and holds it: every data request until
  // the next Start is served from it. With no image or a closed port nothing
  // is sent and only the refusal is told.
  StartResult Start(std::shared_ptr<const FirmwareImage> image);

  // FrameHandler.
  void HandleDeviceStatus(uint8_t sequence, const uint8_t* payload, uint16_t length) override;
  void HandleDataRequest(uint8_t sequence, const uint8_t* payload) override;
  void ReportDeviceVersions(const uint8_t* payload, uint16_t length) override;

  // Observable state.
  [[nodiscard]] bool versionsReceived() const { return versionsReceived_; }
  [[nodiscard]] uint32_t bootVersion() const { return bootVersion_; }
  [[nodiscard]] std::optional<uint32_t> appVersion() const { return appVersion_; }
  [[nodiscard]] bool eraseOkLogged() const { return eraseOkLogged_; }
  [[nodiscard]] bool upgradeDone() const { return upgradeDone_; }
  [[nodiscard]] uint32_t lastOffset() const { return lastOffset_; }
  [[nodiscard]] uint8_t lastStatusSequence() const { return lastStatusSequence_; }
  [[nodiscard]] uint8_t lastRequestSequence() const { return lastRequestSequence_; }
  // The image being served (empty, never null, before the first start).
  [[nodiscard]] const std::shared_ptr<const FirmwareImage>& image() const { return image_; }

 private:
  bool SendConnect();
  void Tell(HostEventKind kind) { events_.OnHostEvent(HostEvent{kind}); }

  HostObserver& events_;
  SerialLink& link_;
  DevicePortLocator devicePort_;
  TxFrame tx_;
  std::shared_ptr<const FirmwareImage> image_;

  bool eraseOkLogged_ = false;
  // 0xFF at start and never reset: a device's first frame with sequence
  // 0xFF counts as a repeat.
  uint8_t lastStatusSequence_ = 0xFF;
  uint8_t lastRequestSequence_ = 0xFF;

  bool versionsReceived_ = false;
  uint32_t bootVersion_ = 0;
  std::optional<uint32_t> appVersion_;
  bool upgradeDone_ = false;
  uint32_t lastOffset_ = 0;
};

}  // namespace kyt
