#include "protocol/host_log.h"

#include <cstdio>
#include <string>

#include "base/messages.h"
#include "base/version_text.h"

namespace kyt {
namespace {

// Every data request is logged as this text, the offset in decimal, then
// "Byte".
constexpr std::string_view kProgrammingHead = "Programming->";
constexpr std::string_view kProgrammingTail = "Byte";

std::string WithDetail(const EventLog& log, Msg head, std::string_view detail) {
  std::string line = log.Text(head);
  line += log.Text(Msg::kDetailHead);
  line += detail;
  line += log.Text(Msg::kDetailTail);
  return line;
}

}  // namespace

void LogHostEvent(EventLog& log, const HostEvent& e) {
  switch (e.kind) {
    case HostEventKind::kNoDevicePort:
      log.AppendLog(log.Text(Msg::kNoDevicePort));
      return;
    case HostEventKind::kOpenFailed: {
      std::string line = log.Text(Msg::kOpenFailed);
      if (!e.detail.empty()) {
        line += ": ";
        line += e.detail;
      }
      log.AppendLog(line);
      return;
    }
    case HostEventKind::kPortOpened:
      log.AppendLog(log.Text(Msg::kOpenOk));
      return;
    case HostEventKind::kConnectSent:
      log.AppendLog(log.Text(Msg::kSendConnect));
      return;
    case HostEventKind::kVersions:
      log.AppendLog(log.Text(Msg::kConnected));
      if (!e.valid) {
        log.AppendLog(log.Text(Msg::kBadParameter));
        return;
      }
      log.AppendLog(std::string(log.Text(Msg::kBootVersion)) + FormatVersion(e.boot));
      if (e.app) log.AppendLog(std::string(log.Text(Msg::kAppVersion)) + FormatVersion(*e.app));
      return;
    case HostEventKind::kNoImage:
      log.AppendLog(log.Text(Msg::kNoFirmwareChosen));
      return;
    case HostEventKind::kPortClosed:
      log.AppendLog(log.Text(Msg::kPortClosed));
      return;
    case HostEventKind::kStarted:
      log.ClearLog();
      log.AppendLog(log.Text(Msg::kStart));
      return;
    case HostEventKind::kImageNamed: {
      // The version first: a long file name is what the line's limit cuts.
      std::string line = log.Text(Msg::kFirmwareLine);
      line += e.app.value_or(0) != 0 ? FormatVersion(*e.app) : std::string(log.Text(Msg::kFirmwareVersionMissing));
      line += log.Text(e.reloaded ? Msg::kFirmwareFileReloaded : Msg::kFirmwareFile);
      line += e.detail;
      log.AppendLog(line);
      // Flashed all the same: the user chose the file.
      const std::optional<int> order =
          e.deviceApp ? CompareVersionWords(e.app.value_or(0), *e.deviceApp) : std::nullopt;
      if (order && *order <= 0) {
        log.AppendLog(std::string(log.Text(*order == 0 ? Msg::kImageSameAsDevice : Msg::kImageOlderThanDevice)) +
                      FormatVersion(*e.deviceApp));
      }
      return;
    }
    case HostEventKind::kErasing:
      log.AppendLog(log.Text(Msg::kErasing));
      return;
    case HostEventKind::kEraseDone:
      if (e.first) log.AppendLog(log.Text(Msg::kEraseOk));
      return;
    case HostEventKind::kProgress: {
      char digits[16];
      const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(e.offset));
      std::string line;
      line.reserve(kProgrammingHead.size() + static_cast<std::size_t>(n) + kProgrammingTail.size());
      line += kProgrammingHead;
      line.append(digits, static_cast<std::size_t>(n));
      line += kProgrammingTail;
      log.AppendLog(line);
      return;
    }
    case HostEventKind::kDone:
      log.AppendLog(log.Text(Msg::kUpgradeOk));
      return;
    case HostEventKind::kIncomplete: {
      char line[200];
      std::snprintf(line, sizeof line, log.Text(Msg::kNeverAsked), static_cast<std::size_t>(e.size),
                    static_cast<std::size_t>(e.offset));
      log.AppendLog(line);
      return;
    }
    case HostEventKind::kSilent: {
      char line[160];
      std::snprintf(line, sizeof line, log.Text(Msg::kDeviceSilent), static_cast<std::size_t>(e.seconds));
      log.AppendLog(line);
      return;
    }
    case HostEventKind::kEraseLong: {
      char line[160];
      std::snprintf(line, sizeof line, log.Text(Msg::kEraseTooLong), static_cast<std::size_t>(e.seconds));
      log.AppendLog(line);
      return;
    }
    case HostEventKind::kAnswersAgain:
      log.AppendLog(log.Text(Msg::kDeviceAnswersAgain));
      return;
    case HostEventKind::kLost:
      log.AppendLog(WithDetail(log, Msg::kDeviceLost, e.detail));
      return;
    case HostEventKind::kNotCompleted:
      log.AppendLog(log.Text(Msg::kUpgradeNotCompleted));
      return;
    case HostEventKind::kTransferBegan:
    case HostEventKind::kTransferEnded:
    case HostEventKind::kGaveUp:
      return;
  }
}

}  // namespace kyt
