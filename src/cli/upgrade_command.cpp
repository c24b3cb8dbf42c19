#include "cli/upgrade_command.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "cli/json_text.h"
#include "cli/port_commands.h"
#include "cli/progress_meter.h"
#include "common/event_log.h"
#include "common/version_text.h"
#include "firmware/image_loader.h"
#include "protocol/frame_receiver.h"
#include "protocol/upgrade_procedure.h"
#include "serial/qt/qt_serial_link.h"

namespace kyt::cli {
namespace {

enum class Mode { kConnect, kUpgrade };

constexpr double kDefaultTimeoutSec = 10;
constexpr double kMaxTimeoutSec = 24 * 3600;

struct Options {
  std::string file;
  std::optional<std::string> port;
  double timeoutSec = kDefaultTimeoutSec;
  bool json = false;
  bool verbose = false;
};

const char* Synopsis(Mode mode) {
  return mode == Mode::kConnect
             ? "usage: kytflash connect [--port DEV] [--timeout SEC] [--json]\n"
             : "usage: kytflash upgrade FILE.hex [--port DEV] [--timeout SEC] [--json] "
               "[--verbose]\n";
}

void PrintHelp(Mode mode) {
  std::fputs(Synopsis(mode), stdout);
  if (mode == Mode::kConnect) {
    std::fputs("Opens the device's port, sends the connect command and prints the device's\n"
               "boot loader and application versions.\n",
               stdout);
  } else {
    std::fputs("Loads FILE.hex, connects to the device, starts the upgrade and answers the\n"
               "device's requests until it reports success.\n",
               stdout);
  }
  std::fputs("\n"
             "  --port DEV     the device's serial port, e.g. /dev/ttyACM0 (default: the first\n"
             "                 port named ttyACM<n>, found as the window finds it)\n"
             "  --timeout SEC  give up when the device stays silent, or the transfer stalls,\n"
             "                 this long (default 10)\n"
             "  --json         print one JSON object per event on standard output\n",
             stdout);
  if (mode == Mode::kUpgrade) {
    std::fputs("  --verbose      also print a log line for every data request\n", stdout);
  }
  std::fputs("\nexit status: 0 success; 1 usage; 2 firmware file; 3 no device port or it\n"
             "cannot be opened; 4 the device went silent; 5 the device was unplugged\n",
             stdout);
}

int UsageError(Mode mode, const std::string& message) {
  std::fprintf(stderr, "kytflash: %s\n%s", message.c_str(), Synopsis(mode));
  return kExitUsage;
}

bool ParseSeconds(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0 || v > kMaxTimeoutSec) return false;
  *out = v;
  return true;
}

// Returns -1 to go on, else the exit status (0 after --help).
int ParseArgs(Mode mode, int argc, char** argv, Options* o) {
  bool haveFile = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view name, std::string* out) {
      if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        *out = std::string(arg.substr(name.size() + 1));
        return true;
      }
      if (arg != name) return false;
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      PrintHelp(mode);
      return kExitOk;
    } else if (arg == "--json") {
      o->json = true;
    } else if (mode == Mode::kUpgrade && arg == "--verbose") {
      o->verbose = true;
    } else if (arg.starts_with("--port")) {
      if (!value("--port", &v) || v.empty()) return UsageError(mode, "--port needs a device");
      o->port = v;
    } else if (arg.starts_with("--timeout")) {
      if (!value("--timeout", &v) || !ParseSeconds(v, &o->timeoutSec)) {
        return UsageError(mode, "--timeout needs a number of seconds above 0, at most 86400");
      }
    } else if (arg.size() > 1 && arg.front() == '-') {
      return UsageError(mode, "unknown option '" + std::string(arg) + "'");
    } else if (mode == Mode::kUpgrade && !haveFile) {
      o->file = std::string(arg);
      haveFile = true;
    } else {
      return UsageError(mode, "unexpected argument '" + std::string(arg) + "'");
    }
  }
  if (mode == Mode::kUpgrade && !haveFile) return UsageError(mode, "no firmware file given");
  return -1;
}

// Everything kytflash prints. Log lines go to standard output; messages for
// the user and the live progress line to standard error; with --json, one
// object per event to standard output instead of the log lines.
class Console final : public LogSink {
 public:
  Console(bool json, bool verbose)
      : json_(json),
        verbose_(verbose),
        live_(!json && ::isatty(STDERR_FILENO) == 1 && !DumbTerminal()),
        sharesTerminal_(live_ && ::isatty(STDOUT_FILENO) == 1) {}

  void AddLogRow(std::string_view row) override {
    const std::string_view line = TrimLineEnd(row);
    if (!verbose_ && IsProgrammingLine(line)) return;
    if (json_) {
      Json("{\"event\":\"log\",\"line\":" + JsonString(line) + "}");
      return;
    }
    HideLiveLine();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ShowLiveLine();
  }
  void ClearLogRows() override {}

  void Versions(bool valid, uint32_t boot, std::optional<uint32_t> app) {
    if (!json_) return;
    const std::string b = valid ? JsonString(FormatVersion(boot)) : "null";
    const std::string a = valid && app ? JsonString(FormatVersion(*app)) : "null";
    Json("{\"event\":\"versions\",\"boot\":" + b + ",\"app\":" + a + "}");
  }

  void Progress(ProgressMeter& meter, double now) {
    if (json_) {
      if (!meter.TakeRedraw(now)) return;
      char buf[160];
      std::snprintf(buf, sizeof buf,
                    "{\"event\":\"progress\",\"bytes\":%llu,\"total\":%llu,\"percent\":%u,"
                    "\"bytesPerSecond\":%.0f}",
                    static_cast<unsigned long long>(meter.bytes()),
                    static_cast<unsigned long long>(meter.total()), meter.percent(),
                    meter.bytesPerSecond());
      Json(buf);
    } else if (live_) {
      if (!meter.TakeRedraw(now)) return;
      liveText_ = meter.Line();
      liveShown_ = true;
      std::fprintf(stderr, "\r%s\x1b[K", liveText_.c_str());
      std::fflush(stderr);
    } else if (meter.TakeNewTenth()) {
      std::fprintf(stderr, "progress: %s\n", meter.Line().c_str());
    }
  }

  // The end of the run: a message for the user (none for a plain success of
  // connect) and, with --json, the result object.
  void Result(int status, const std::string& message) {
    EndLiveLine();
    if (!message.empty()) std::fprintf(stderr, "kytflash: %s\n", message.c_str());
    if (json_) {
      Json("{\"event\":\"result\",\"status\":" + std::to_string(status) +
           ",\"message\":" + JsonString(message) + "}");
    }
  }

 private:
  static bool DumbTerminal() {
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") == 0;
  }
  static bool IsProgrammingLine(std::string_view line) {
    // "[HH-MM-SS-mmm] " then the text.
    const std::size_t text = line.find("] ");
    return text != std::string_view::npos &&
           line.substr(text + 2).starts_with(PROGRAMMING_LINE_HEAD);
  }
  static void Json(const std::string& object) {
    std::fwrite(object.data(), 1, object.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // Log lines on the same terminal go above the live line.
  void HideLiveLine() {
    if (sharesTerminal_ && liveShown_) std::fputs("\r\x1b[K", stderr);
  }
  void ShowLiveLine() {
    if (sharesTerminal_ && liveShown_) {
      std::fprintf(stderr, "\r%s\x1b[K", liveText_.c_str());
      std::fflush(stderr);
    }
  }
  void EndLiveLine() {
    if (live_ && liveShown_) {
      std::fputc('\n', stderr);
      liveShown_ = false;
    }
  }

  bool json_;
  bool verbose_;
  bool live_;
  bool sharesTerminal_;
  bool liveShown_ = false;
  std::string liveText_;
};

// The procedure wants a progress bar; kytflash draws its own from the
// requests, so this one only keeps the values.
class KeptProgress final : public ProgressView {
 public:
  void SetProgressRange(uint32_t maximum) override { maximum_ = maximum; }
  void SetProgressPosition(uint32_t position) override { position_ = position; }
  [[nodiscard]] uint32_t ProgressMaximum() const override { return maximum_; }

 private:
  uint32_t maximum_ = 1;
  uint32_t position_ = 0;
};

// Where the device's port comes from: --port, or, without it, the port that
// discovery found before the session began (see Run).
DevicePortLocator PortLocator(const Options& o) {
  return [port = o.port] { return port; };
}

std::string OpenAdvice(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kPermission:
      return " (your user may need to be in the 'dialout' group: sudo usermod -aG dialout $USER,"
             " then log in again)";
    case OpenFailure::kBusy:
      return " (another program is using the port; close it and try again)";
    default:
      return "";
  }
}

// One device, from Connect to the end of the run.
class Session final : public UpgradeListener {
 public:
  Session(Mode mode, const Options& options, Console& console, EventLog& log,
          std::shared_ptr<const FirmwareImage> image)
      : mode_(mode),
        options_(options),
        console_(console),
        image_(std::move(image)),
        procedure_(log, progress_, link_, PortLocator(options)),
        receiver_(procedure_) {
    procedure_.SetListener(this);
    link_.SetReceiver([this](std::span<const uint8_t> bytes) { OnBytes(bytes); });
    QObject::connect(&link_, &QtSerialLink::deviceLost, &link_,
                     [this](const QString& reason) { OnDeviceLost(reason); });
    silence_.setSingleShot(true);
    silence_.setInterval(TimeoutMs());
    QObject::connect(&silence_, &QTimer::timeout, &silence_, [this] { OnSilence(); });
  }

  int Run() {
    switch (procedure_.OnBnClickedConnect()) {
      case ConnectResult::kSent:
        break;
      case ConnectResult::kNoDevicePort:
        console_.Result(kExitNoPort,
                        "no KYT device port found (no port named ttyACM<n>; is the device "
                        "plugged in? `kytflash ports` lists the ports), or give it with --port DEV");
        return kExitNoPort;
      case ConnectResult::kOpenFailed:
        console_.Result(kExitNoPort, "cannot open " + *options_.port + ": " +
                                         link_.lastOpenError() +
                                         OpenAdvice(link_.lastOpenFailure()));
        return kExitNoPort;
      case ConnectResult::kWriteFailed:
        console_.Result(kExitUnplugged, "the device does not accept data on " + *options_.port);
        return kExitUnplugged;
    }
    clock_.start();
    silence_.start();
    QEventLoop loop;
    loop_ = &loop;
    if (!finished_ && !wantDirect_) loop.exec();
    while (!finished_ && wantDirect_) {
      wantDirect_ = false;
      RunDirect();
      if (!finished_) loop.exec();
    }
    loop_ = nullptr;
    link_.Close();
    return status_;
  }

 private:
  double Now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

  // The transfer, from Start upgrade on, without the event loop: the
  // process sleeps in read on the port itself and answers each request as
  // it comes, with the same listener calls, timeouts and results as in the
  // loop. Returns when the run is finished, or (with the run not finished)
  // when the link cannot be driven this way; the event loop takes over then.
  void RunDirect() {
    std::string buffered;
    if (!link_.BeginDirect(TimeoutMs(), &buffered)) return;
    if (!buffered.empty()) {
      OnBytes({reinterpret_cast<const uint8_t*>(buffered.data()), buffered.size()});
    }
    std::array<uint8_t, 4096> buf;
    while (!finished_ && link_.IsOpen()) {
      if (!link_.directLoss().empty()) {
        OnDeviceLost(QString::fromStdString(link_.directLoss()));
        break;
      }
      // When the silence timer of the loop would fire: the device quiet, or
      // the transfer stalled, for the whole timeout.
      const double since = transferring_ ? std::min(lastHeard_, lastProgress_) : lastHeard_;
      const double left = since + options_.timeoutSec - Now();
      if (left <= 0) {
        OnSilence();
        continue;
      }
      const ptrdiff_t n = link_.ReadDirect(buf);
      if (n > 0) OnBytes({buf.data(), static_cast<std::size_t>(n)});
    }
    link_.EndDirect();
  }

  int TimeoutMs() const { return static_cast<int>(std::lround(options_.timeoutSec * 1000)); }

  void OnBytes(std::span<const uint8_t> bytes) {
    if (finished_) return;
    // Before the device has answered Connect, stray traffic does not count
    // as an answer: the connect reply must come within the timeout.
    if (procedure_.versionsReceived()) lastHeard_ = Now();
    receiver_.Receive(bytes);
  }

  void OnDeviceVersions(bool valid, uint32_t boot, std::optional<uint32_t> app) override {
    if (finished_ || connected_) return;
    connected_ = true;
    console_.Versions(valid, boot, app);
    if (mode_ == Mode::kConnect) {
      Finish(kExitOk, valid ? "" : "the device answered without its versions");
      return;
    }
    lastHeard_ = Now();
    silence_.start();
    switch (procedure_.OnBnClickedStartUpgrade(image_)) {
      case StartResult::kStarted:
        started_ = true;
        meter_.emplace(image_->length());
        wantDirect_ = true;
        if (loop_) loop_->exit(0);
        break;
      case StartResult::kNoImage:  // ruled out by the load
        Finish(kExitFirmware, "the firmware image is empty");
        break;
      case StartResult::kPortClosed:
      case StartResult::kWriteFailed:
        Finish(kExitUnplugged, "the device stopped accepting data");
        break;
    }
  }

  void OnDataRequest(uint32_t offset, uint32_t size, bool answered) override {
    if (finished_ || !started_) return;
    // A device that asks for the same piece again and again (every answer
    // lost or refused on its side) is not silent, but the transfer is stuck:
    // only a request further on counts as progress.
    if (!requested_ || offset > furthestOffset_) {
      requested_ = true;
      furthestOffset_ = offset;
      lastProgress_ = Now();
    }
    const uint64_t sent = answered ? uint64_t{offset} + size : offset;
    meter_->Update(sent, Now());
    console_.Progress(*meter_, Now());
  }

  // From the first erase-done on, the transfer must move: the device may
  // take as long as it likes to erase (it is heard meanwhile), but reporting
  // the erase done over and over while never asking for data is a stall.
  void OnEraseDone() override {
    if (finished_ || !started_ || transferring_) return;
    transferring_ = true;
    lastProgress_ = Now();
  }

  void OnUpgradeDone() override {
    if (finished_ || !started_) return;
    meter_->Update(meter_->total(), Now());
    console_.Progress(*meter_, Now());
    char summary[160];
    // The time is the whole run from Connect; the rate is the transfer's.
    std::snprintf(summary, sizeof summary, "upgrade complete: %llu bytes in %.2f s (transfer %s)",
                  static_cast<unsigned long long>(meter_->total()), Now(),
                  FormatRate(meter_->bytesPerSecond()).c_str());
    Finish(kExitOk, summary);
  }

  void OnSilence() {
    if (finished_) return;
    const double quiet = Now() - lastHeard_;
    const double stalled = transferring_ ? Now() - lastProgress_ : 0;
    if (connected_) {
      if (quiet < options_.timeoutSec && stalled < options_.timeoutSec) {
        const double left = options_.timeoutSec - std::max(quiet, stalled);
        silence_.start(static_cast<int>(std::ceil(left * 1000)));
        return;
      }
    }
    char message[160];
    if (!connected_) {
      std::snprintf(message, sizeof message,
                    "the device did not answer the connect command within %g s", options_.timeoutSec);
    } else if (quiet < options_.timeoutSec && !requested_) {
      std::snprintf(message, sizeof message,
                    "the transfer made no progress for %g s: the device reports its erase done "
                    "but asks for no data",
                    options_.timeoutSec);
    } else if (quiet < options_.timeoutSec) {
      std::snprintf(message, sizeof message,
                    "the transfer made no progress for %g s: the device keeps asking for offset %u",
                    options_.timeoutSec, furthestOffset_);
    } else {
      std::snprintf(message, sizeof message, "the device went silent for %g s", options_.timeoutSec);
    }
    Finish(kExitSilent, message);
  }

  void OnDeviceLost(const QString& reason) {
    if (finished_) return;
    Finish(kExitUnplugged, "the device was unplugged (" + reason.toStdString() + ")");
  }

  void Finish(int status, const std::string& message) {
    if (finished_) return;
    finished_ = true;
    status_ = status;
    silence_.stop();
    console_.Result(status, message);
    if (loop_) loop_->exit(status);
  }

  Mode mode_;
  const Options& options_;
  Console& console_;
  std::shared_ptr<const FirmwareImage> image_;
  QtSerialLink link_;
  KeptProgress progress_;
  UpgradeProcedure procedure_;
  FrameReceiver receiver_;
  QTimer silence_;
  QElapsedTimer clock_;
  QEventLoop* loop_ = nullptr;
  double lastHeard_ = 0;
  bool transferring_ = false;  // the erase is done: from now on the transfer must move
  bool requested_ = false;     // a data request has come
  uint32_t furthestOffset_ = 0;
  double lastProgress_ = 0;    // the first erase-done, or when furthestOffset_ last moved on
  std::optional<ProgressMeter> meter_;
  bool connected_ = false;
  bool started_ = false;
  bool wantDirect_ = false;  // leave the event loop for RunDirect
  bool finished_ = false;
  int status_ = kExitOk;
};

// Loads the file as the window does. On failure reports why and returns null.
std::shared_ptr<const FirmwareImage> LoadImage(const std::string& path, EventLog& log,
                                               Console& console) {
  FirmwareLoader loader(log);
  const FirmwareEntry entry{path, std::filesystem::path(path).filename().string()};
  const LoadResult r = loader.LoadFirmware(entry);
  if (r == LoadResult::kOpenFailed) {
    console.Result(kExitFirmware, "cannot open " + path + ": " + loader.openError());
    return nullptr;
  }
  if (r != LoadResult::kOk) {
    console.Result(kExitFirmware, path + ": " + LoadResultName(r));
    return nullptr;
  }
  if (loader.image()->length() == 0) {
    console.Result(kExitFirmware, path + ": the image is empty");
    return nullptr;
  }
  return loader.image();
}

int Run(Mode mode, int argc, char** argv) {
  Options options;
  if (const int status = ParseArgs(mode, argc, argv, &options); status >= 0) return status;

  SystemClock clock;
  Console console(options.json, options.verbose);
  EventLog log(clock, console);
  std::shared_ptr<const FirmwareImage> image;
  if (mode == Mode::kUpgrade) {
    image = LoadImage(options.file, log, console);
    if (!image) return kExitFirmware;
  }

  std::unique_ptr<QCoreApplication> app;
  if (QCoreApplication::instance() == nullptr) {
    static int qtArgc = 1;
    static char qtName[] = "kytflash";
    static char* qtArgv[] = {qtName, nullptr};
    app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
  }
  // Without --port, the device's port is found as the window finds it.
  if (!options.port) options.port = FindDevicePort(log);
  Session session(mode, options, console, log, image);
  return session.Run();
}

}  // namespace

int RunConnect(int argc, char** argv) { return Run(Mode::kConnect, argc, argv); }

int RunUpgrade(int argc, char** argv) { return Run(Mode::kUpgrade, argc, argv); }

}  // namespace kyt::cli
