/*
 * Writes a run's output for people or, in JSON mode, as one object per line on standard output,
 * while messages and progress for people go to standard error. On a live terminal, progress is a
 * single line redrawn in place, and other text there has to erase it first and draw it again
 * after. Public methods take mutex_, which is not recursive, so they must not call one another;
 * the private helpers expect it to be held already. Identify stores a device's fields by port, and
 * Result repeats them until Forget drops them.
 */
#include "cli/console.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "cli/cli_common.h"
#include "platform/console.h"
#include "platform/port_naming.h"
#include "base/json_text.h"
#include "base/version_text.h"

namespace kyt::cli {

// sharesTerminal_ reads live_, so live_ must be declared before it in the class: members are
// initialised in order of declaration. JSON mode turns both off.
Console::Console(bool json, bool verbose, Language language)
    : json_(json),
      verbose_(verbose),
      language_(language),
      live_(!json && platform::IsLiveTerminal(stderr)),
      sharesTerminal_(live_ && platform::IsLiveTerminal(stdout)) {}

void Console::Json(const std::string& object) { WriteOut(stdout, object + "\n"); }

std::string Console::PortField(const std::string& port) const {
  // Starts with a comma because it follows the "event" member; an empty port adds no field at all.
  return port.empty() ? "" : ",\"port\":" + JsonString(port);
}

std::string Console::Prefix(const std::string& port) const {
  // With a single device the name would tell nothing, so only runs with many devices show it.
  return many_ && !port.empty() ? PlainText(port) + ": " : "";
}

void Console::Log(const std::string& port, std::string_view row) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::string_view line = TrimLineEnd(row);
  if (json_) {
    Json("{\"event\":\"log\"" + PortField(port) + ",\"line\":" + JsonString(line) + "}");
    return;
  }
  HideLiveLine();
  WriteOut(stdout, Prefix(port) + PlainText(line) + "\n");
  ShowLiveLine();
}

void Console::Identify(const std::string& port, const std::string& usbJson, const std::string& station) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // usbJson goes in unquoted, so it must already be a JSON value.
  std::string fields = ",\"usb\":" + usbJson + ",\"station\":" + (station.empty() ? "null" : JsonString(station));
  if (json_) Json("{\"event\":\"device\"" + PortField(port) + fields + "}");
  identities_[port] = std::move(fields);
}

void Console::Versions(const std::string& port, bool valid, uint32_t boot,
                       std::optional<uint32_t> app) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!json_) return;
  // An invalid answer makes both versions null; a valid one without an application version makes
  // only "app" null.
  const std::string b = valid ? JsonString(FormatVersion(boot)) : "null";
  const std::string a = valid && app ? JsonString(FormatVersion(*app)) : "null";
  Json("{\"event\":\"versions\"" + PortField(port) + ",\"boot\":" + b + ",\"app\":" + a + "}");
}

// An image word of 0 means that the image has no version. `relation` enters the JSON without
// escaping, so it must be a plain word; in the text only "same" and "older" add a remark. A null
// skippedBy means that the device was not skipped.
void Console::Compare(const std::string& port, std::optional<uint32_t> device, uint32_t image,
                      const char* relation, const char* skippedBy) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::string d = device ? FormatVersion(*device) : "";
  const std::string i = image != 0 ? FormatVersion(image) : "";
  if (json_) {
    Json("{\"event\":\"versions-compared\"" + PortField(port) +
         ",\"device\":" + (device ? JsonString(d) : "null") +
         ",\"image\":" + (image != 0 ? JsonString(i) : "null") + ",\"relation\":\"" + relation +
         "\",\"skipped\":" + (skippedBy != nullptr ? "true" : "false") + "}");
    return;
  }
  std::string text = "the device on " + port + " runs " + (device ? d : std::string("no known application")) +
                     ", the image holds " + (image != 0 ? i : std::string("no application version"));
  const std::string r = relation;
  if (r == "same") text += ": the same version";
  if (r == "older") text += ": the image is OLDER than what the device runs";
  if (skippedBy != nullptr) text += std::string("; skipped (") + skippedBy + ")";
  const bool redraw = live_ && liveShown_;
  if (redraw) WriteOut(stderr, "\r\x1b[K");
  WriteOut(stderr, "kytflash: " + Prefix(port) + PlainText(text) + "\n");
  if (redraw) DrawLive();
}

void Console::Progress(const std::string& port, ProgressMeter& meter, SteadyTime now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (json_) {
    // TakeRedraw limits how often events go out, so not every call prints one.
    if (!meter.TakeRedraw(now)) return;
    Json("{\"event\":\"progress\"" + PortField(port) + ",\"bytes\":" + std::to_string(meter.bytes()) +
         ",\"total\":" + std::to_string(meter.total()) + ",\"percent\":" + std::to_string(meter.percent()) +
         ",\"bytesPerSecond\":" + JsonNumber(meter.bytesPerSecond(), 0) + "}");
  } else if (live_) {
    if (!meter.TakeRedraw(now)) return;
    if (!many_) {
      liveText_ = meter.Line();
    } else {
      char part[32];
      std::snprintf(part, sizeof part, " %3u%%", meter.percent());
      // For example, 40 percent on /dev/ttyACM0 gives "ttyACM0  40%"; the fixed width keeps the
      // line from shifting as the number grows.
      const std::string text = platform::PortShortName(port) + part;
      auto it = std::find_if(lives_.begin(), lives_.end(), [&](const Live& l) { return l.port == port; });
      if (it == lives_.end()) {
        lives_.push_back({port, text});
      } else {
        it->text = text;
      }
      // All devices share one line: drawn at most as often as one device's.
      const bool complete = meter.bytes() >= meter.total();
      // The entry is already stored, so a draw skipped here loses nothing: the next one shows it.
      // A finished device skips the wait, so its 100% appears even if no further call comes.
      if (!complete && liveDrawnAt_ && now - *liveDrawnAt_ < ProgressMeter::kRedrawInterval) return;
      liveDrawnAt_ = now;
      ComposeLive();
    }
    DrawLive();
  } else if (meter.TakeNewTenth()) {
    WriteOut(stderr, "progress: " + Prefix(port) + meter.Line() + "\n");
  }
}

void Console::Result(const std::string& port, int status, const std::string& message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A single device's last progress line stays on screen, with the message below it. With many
  // devices the shared line is still in use, so it is erased and redrawn instead.
  if (!many_) EndLiveLine();
  // The message shares standard error with the live line of the others.
  const bool redraw = live_ && liveShown_;
  if (redraw) WriteOut(stderr, "\r\x1b[K");
  if (!message.empty()) WriteOut(stderr, "kytflash: " + Prefix(port) + PlainText(message) + "\n");
  if (redraw) DrawLive();
  if (json_) {
    // find, unlike operator[], adds no empty entry for a port that was never identified.
    const auto identity = identities_.find(port);
    Json("{\"event\":\"result\"" + PortField(port) + ",\"status\":" + std::to_string(status) +
         ",\"message\":" + JsonString(message) + (identity != identities_.end() ? identity->second : "") + "}");
  }
}

void Console::Error(const std::string& port, const std::string& message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const bool redraw = live_ && liveShown_;
  if (redraw) WriteOut(stderr, "\r\x1b[K");
  WriteOut(stderr, "kytflash: " + Prefix(port) + PlainText(message) + "\n");
  if (redraw) DrawLive();
  if (json_) Json("{\"event\":\"error\"" + PortField(port) + ",\"message\":" + JsonString(message) + "}");
}

void Console::Note(const std::string& message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const bool redraw = live_ && liveShown_;
  if (redraw) std::fputs("\r\x1b[K", stderr);
  std::fprintf(stderr, "kytflash: %s\n", PlainText(message).c_str());
  if (redraw) DrawLive();
}

void Console::Summary(const std::vector<DeviceOutcome>& outcomes, int status, const std::string& note) {
  const std::lock_guard<std::mutex> lock(mutex_);
  EndLiveLine();
  // Four is the length of the heading "port"; longer names widen the column. They are measured as
  // escaped, since that is how they are printed.
  std::size_t width = 4;
  for (const DeviceOutcome& o : outcomes) width = std::max(width, PlainText(o.port).size());
  char row[96];
  std::snprintf(row, sizeof row, "%-*s  %-11s  %9s  %8s  %12s\n", static_cast<int>(width), "port", "result",
                "bytes", "time", "rate");
  std::string table = row;
  int failed = 0;
  int skipped = 0;
  for (const DeviceOutcome& o : outcomes) {
    if (o.status != kExitOk) ++failed;
    if (o.result == "skipped") ++skipped;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", o.seconds);
    const std::string port = PlainText(o.port);
    std::snprintf(row, sizeof row, "  %-11s  %9llu  %8s  %12s\n", o.result.c_str(),
                  static_cast<unsigned long long>(o.bytes), seconds, FormatRate(o.bytesPerSecond).c_str());
    // The port is padded here rather than in `row`, whose size is fixed while a port's name can be
    // of any length.
    table += port + std::string(width - std::min(width, port.size()), ' ') + row;
  }
  WriteOut(stderr, table);
  // Counts on a skipped device having status kExitOk, or it would be subtracted twice: 5 devices
  // with 1 failed and 1 skipped leave 3 ok.
  const int ok = static_cast<int>(outcomes.size()) - failed - skipped;
  char counts[96];
  std::snprintf(counts, sizeof counts, "%zu devices: %d ok, %d skipped, %d failed", outcomes.size(), ok,
                skipped, failed);
  // `note` is joined on directly, so it must bring its own separator.
  const std::string message = counts + note;
  WriteOut(stderr, "kytflash: " + message + "\n");
  if (json_) {
    // Without a "port" field, this result stands for the whole run.
    Json("{\"event\":\"result\",\"status\":" + std::to_string(status) +
         ",\"message\":" + JsonString(message) + "}");
  }
}

void Console::ComposeLive() {
  // Head "2 left" with two devices gives "2 left |  ttyACM0  40%  ttyACM1 100%". Without a head,
  // the first device starts the line with no gap before it.
  liveText_ = liveHead_.empty() || lives_.empty() ? liveHead_ : liveHead_ + " |";
  for (const Live& l : lives_) liveText_ += (liveText_.empty() ? "" : "  ") + PlainText(l.text);
}

void Console::Forget(const std::string& port) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Nothing is redrawn here; the device leaves the screen when the line is next composed.
  std::erase_if(lives_, [&](const Live& l) { return l.port == port; });
  identities_.erase(port);
}

void Console::SetLiveHead(const std::string& head) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (head == liveHead_) return;
  // Kept even when nothing is drawn now, so that a later ComposeLive uses it.
  liveHead_ = head;
  if (!live_ || !many_) return;
  ComposeLive();
  DrawLive();
}

void Console::Final(const std::string& message, int status) {
  const std::lock_guard<std::mutex> lock(mutex_);
  EndLiveLine();
  WriteOut(stderr, "kytflash: " + PlainText(message) + "\n");
  if (json_) {
    Json("{\"event\":\"result\",\"status\":" + std::to_string(status) +
         ",\"message\":" + JsonString(message) + "}");
  }
}

void Console::DrawLive() {
  liveShown_ = true;
  // Clearing to the end of the line after the text removes what a longer earlier text left behind.
  WriteOut(stderr, "\r" + liveText_ + "\x1b[K");
}

// Log lines on the same terminal go above the live line.
void Console::HideLiveLine() {
  // liveShown_ stays true, which is how ShowLiveLine knows that it has a line to bring back.
  if (sharesTerminal_ && liveShown_) WriteOut(stderr, "\r\x1b[K");
}

void Console::ShowLiveLine() {
  if (sharesTerminal_ && liveShown_) DrawLive();
}

void Console::EndLiveLine() {
  if (live_ && liveShown_) {
    // The line end keeps the last state on screen and puts later output below it; with liveShown_
    // cleared, a second call does nothing.
    WriteOut(stderr, "\n");
    liveShown_ = false;
  }
}

}  // namespace kyt::cli
