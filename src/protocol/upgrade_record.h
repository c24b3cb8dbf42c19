// The record of every upgrade: one JSON object per device and upgrade,
// appended to a file (JSON Lines) by kytflash and by the window alike, and
// the statuses an upgrade ends with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "firmware/firmware_image.h"
#include "platform/port_list.h"

namespace kyt {

// How an upgrade ended: kytflash's exit statuses, and the record's "status".
enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 1,
  kExitFirmware = 2,    // firmware file missing, undecodable, wrong, empty; output not writable
  kExitNoPort = 3,      // no device port, or it cannot be opened
  kExitSilent = 4,      // the device went silent
  kExitUnplugged = 5,   // the device was unplugged
  kExitSomeFailed = 6,  // several devices, and their failures differ
  kExitIncomplete = 7,  // the device reported done before it had been sent the whole image
};

// Ended by signal N (SIGINT, SIGTERM, SIGHUP): the status that a shell shows
// for a program killed by it, reached by kytflash's own orderly exit. The
// window records an upgrade that its user ended as one ended by SIGINT.
[[nodiscard]] constexpr int ExitStatusForSignal(int signal) { return 128 + signal; }
inline constexpr int kExitUserStopped = ExitStatusForSignal(2);

// A short word for an exit status: "ok", "usage", "firmware", "no-port",
// "silent", "unplugged", "incomplete", "interrupted" (any status above 128), "failed".
[[nodiscard]] std::string ResultName(int status);

// Why an upgrade is incomplete, after "the device" (and where it is):
// "reported done but never asked for 512 bytes, the first at 0x00001000".
[[nodiscard]] std::string NeverAskedReason(uint64_t bytes, uint32_t first);

// What the record says of the image every device was given.
struct ImageFacts {
  std::string file;  // the file's name, without its folder
  std::string sha256;      // of the image as served
  std::string fileSha256;  // of the file as read; empty when the load did not work it out
  uint32_t crc32 = 0;
  uint32_t bootVersion = 0;  // 0 when absent
  uint32_t appVersion = 0;
};
// `path` is the file the image was loaded from (UTF-8).
[[nodiscard]] ImageFacts FactsOf(const std::string& path, const FirmwareImage& image);

// How one device's upgrade ended.
struct DeviceOutcome {
  std::string port;
  int status = 0;
  std::string result;  // "ok", "skipped", "silent", ... (see ResultName)
  std::string message;
  uint64_t bytes = 0;
  double seconds = 0;
  double bytesPerSecond = 0;
  std::optional<uint32_t> deviceBoot;  // as the device reported them on Connect
  std::optional<uint32_t> deviceApp;
  std::optional<platform::PortIdentity> usb;  // the port's USB identity, if it has one
  std::string station;  // the host's name; empty: not known
  int attempt = 1;  // 1 for the first try on the port, 2 for the first retry (--retries), ...
};

// One line of the record, without its line end.
[[nodiscard]] std::string RecordLine(const std::string& time, const DeviceOutcome& outcome,
                                     const ImageFacts& image);

// `unixMs` (milliseconds since 1970 in UTC) as "2026-12-16T21:40:00.123Z".
[[nodiscard]] std::string UtcText(int64_t unixMs);
// A point of the system's wall clock, as UtcText gives it.
[[nodiscard]] std::string UtcText(std::chrono::system_clock::time_point time);

}  // namespace kyt
