// Everything kytflash connect and upgrade print. Log lines go to standard
// output; messages for the user, the live progress line and the summary to
// standard error; with --json, one object per event on standard output
// instead of the log lines. With more than one device each line names its
// port, and the live line shows every device at once. Runs on threads of
// their own share it: each call prints whole lines under one lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_meter.h"
#include "base/event_log.h"
#include "protocol/upgrade_record.h"

namespace kyt::cli {

// What kytflash connect and upgrade print (DeviceOutcome: how one device's
// run ended, for the summary, is the record's, protocol/upgrade_record.h).
class Console {
 public:
  // `language`: that of the log lines of the runs it serves.
  Console(bool json, bool verbose, Language language = kOwnLanguage);
  [[nodiscard]] Language language() const { return language_; }

  // More than one device: lines are prefixed with their port.
  void SetManyDevices(bool many) { many_ = many; }
  [[nodiscard]] bool manyDevices() const { return many_; }
  // --verbose: every log line, the data requests' too.
  [[nodiscard]] bool verbose() const { return verbose_; }

  // A log row of `port`'s run; an empty port for the lines before any
  // device (the image's load, discovery).
  void Log(const std::string& port, std::string_view row);
  // What `port` is, as JSON (its "usb" object or null, its "station"): with
  // --json a "device" event, and the same fields in the port's "result".
  void Identify(const std::string& port, const std::string& usbJson, const std::string& station);
  void Versions(const std::string& port, bool valid, uint32_t boot, std::optional<uint32_t> app);
  // The device's application version beside the image's, before the start;
  // `skippedBy` names the option that leaves the device alone (null: none).
  void Compare(const std::string& port, std::optional<uint32_t> device, uint32_t image,
               const char* relation, const char* skippedBy);
  void Progress(const std::string& port, ProgressMeter& meter, SteadyTime now);
  // The end of a device's run: a message for the user (none for a plain
  // success of connect) and, with --json, its result object.
  void Result(const std::string& port, int status, const std::string& message);
  // A failure that does not end a run (a record line not written): on
  // standard error, and with --json as an "error" event.
  void Error(const std::string& port, const std::string& message);
  // A word for the user on standard error alone (how to stop the station).
  void Note(const std::string& message);
  // A device no longer working: its part of the live line goes.
  void Forget(const std::string& port);
  // Text shown first on the live line (the station's running counts).
  void SetLiveHead(const std::string& head);
  // The station's totals: on standard error, and with --json as the last
  // result object (no port) with the overall status.
  void Final(const std::string& message, int status);
  // With several devices: the table of outcomes on standard error and, with
  // --json, the last result object (no port) with the overall status;
  // `note` follows the counts (record lines not written).
  void Summary(const std::vector<DeviceOutcome>& outcomes, int status, const std::string& note = "");

 private:
  struct Live {
    std::string port;
    std::string text;
  };
  static void Json(const std::string& object);
  std::string PortField(const std::string& port) const;
  std::string Prefix(const std::string& port) const;
  void DrawLive();
  void ComposeLive();
  void HideLiveLine();
  void ShowLiveLine();
  void EndLiveLine();

  std::mutex mutex_;  // every public call but the settings' holds it
  bool json_;
  bool verbose_;
  Language language_;
  bool live_;
  bool sharesTerminal_;
  bool many_ = false;
  bool liveShown_ = false;
  std::string liveText_;
  std::vector<Live> lives_;  // with several devices: each device's part of the live line
  std::optional<SteadyTime> liveDrawnAt_;
  std::string liveHead_;
  std::map<std::string, std::string> identities_;  // port -> ",\"usb\":...,\"station\":..."
};

// A device's log rows into the console.
class DeviceLogSink final : public LogSink {
 public:
  DeviceLogSink(Console& console, std::string port) : console_(console), port_(std::move(port)) {}
  void AddLogRow(std::string_view line) override { console_.Log(port_, line); }
  void ClearLogRows() override {}

 private:
  Console& console_;
  std::string port_;
};

}  // namespace kyt::cli
