// window_bench: the desktop program's window, timed.
//
//   window_bench startup T0
//       Builds and shows the window as the program does, in the current
//       directory (whose kyt-firmware folder the script fills), and prints
//       the seconds from T0 (wall-clock seconds taken just before this
//       process was started) until the window is exposed and painted, with
//       the catalogue's row count and the loaded image's length.
//
//   window_bench load DEVSIM CHUNK EXPECT.bin
//       Runs an upgrade from the window, as a user would (Connect, then Start
//       upgrade), against kyt-devsim (DEVSIM, with --chunk CHUNK and --expect
//       EXPECT.bin) on its pseudo-terminal, with the firmware folder of the
//       current directory. Prints the transfer's chunks per second (kyt-devsim's
//       count and clock), the longest stall of the event loop during the
//       transfer, and the heap and resident memory that the log's rows took.
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/log_list.h"
#include "serial/port_discovery.h"

#include "app/app_context.h"
#include "app/dialog_units.h"
#include "app/main_dialog.h"
#include "app/qt_process_launcher.h"
#include "base/event_log.h"
#include "platform/system_clock.h"

namespace {

double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The ports the window lists: none, or the emulated device's.
class BenchPorts final : public kyt::PortSource {
 public:
  BenchPorts() = default;
  explicit BenchPorts(std::string port) : ports_{{"/sys/devices/kyt/ttyACM0", std::move(port)}} {}
  std::vector<kyt::PortPair> ListPorts() override { return ports_; }

 private:
  std::vector<kyt::PortPair> ports_;
};

int Startup(int argc, char** argv, double t0) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kyt-duvazevude"));
  QApplication::setFont(kyt::DialogFont());

  kyt::platform::SystemClock clock;
  kyt::QtProcessLauncher launcher;
  BenchPorts noPorts;
  const kyt::AppContext context{clock, launcher, noPorts};

  kyt::CkytduvazevudeDlg dialog(context);
  dialog.show();
  QElapsedTimer bound;
  bound.start();
  while (dialog.windowHandle() == nullptr || !dialog.windowHandle()->isExposed()) {
    if (bound.elapsed() > 10000) {
      std::fprintf(stderr, "window_bench: the window was not exposed within 10 s\n");
      return 2;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QApplication::processEvents();  // the first paint
  const double shown = WallSeconds() - t0;
  std::printf("startup_s %.4f rows %zu image_bytes %u\n", shown, dialog.catalogue().entries().size(),
              dialog.loader().image()->length());
  return 0;
}

class NoLauncher final : public kyt::ProcessLauncher {
 public:
  void Start(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
             Done) override {}
};

// Runs the event loop until `done` holds or `ms` pass.
bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double JsonNumber(const std::string& json, const char* key) {
  const std::string k = std::string("\"") + key + "\":";
  const std::size_t at = json.find(k);
  return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + k.size(), nullptr);
}

int Load(int argc, char** argv, const char* devsim, const char* chunk, const char* expect) {
  QApplication app(argc, argv);
  QApplication::setFont(kyt::DialogFont());

  QProcess device;
  device.start(QString::fromLocal8Bit(devsim),
               {QStringLiteral("--chunk"), QString::fromLocal8Bit(chunk), QStringLiteral("--json"),
                QStringLiteral("--quiet"), QStringLiteral("--expect"), QString::fromLocal8Bit(expect),
                QStringLiteral("--idle-timeout"), QStringLiteral("60")});
  if (!device.waitForStarted(5000) ||
      !WaitUntil([&] { return device.canReadLine(); }, 5000)) {
    std::fprintf(stderr, "window_bench: kyt-devsim did not start\n");
    return 2;
  }
  const std::string port = device.readLine().trimmed().toStdString();

  kyt::platform::SystemClock clock;
  NoLauncher launcher;
  BenchPorts ports(port);
  const kyt::AppContext context{clock, launcher, ports};
  kyt::CkytduvazevudeDlg dialog(context);
  dialog.show();
  auto* log = dialog.findChild<kyt::LogList*>(QStringLiteral("1011"));
  auto button = [&](const char* id) { return dialog.findChild<QPushButton*>(QLatin1String(id)); };
  // Looks at the newest row only when a row was added since the last look,
  // so that waiting costs the window next to nothing.
  int rowsSeen = -1;
  auto lastRowHas = [&](const QString& text) {
    if (log->rowCount() == rowsSeen) return false;
    rowsSeen = log->rowCount();
    return rowsSeen > 0 && log->rowText(rowsSeen - 1).contains(text);
  };
  if (log == nullptr || button("1001") == nullptr || button("1009") == nullptr) {
    std::fprintf(stderr, "window_bench: the window's controls are not where expected\n");
    return 2;
  }
  if (dialog.loader().image()->length() == 0) {
    std::fprintf(stderr, "window_bench: no firmware was loaded at start-up\n");
    return 2;
  }

  button("1001")->click();
  if (!WaitUntil([&] { return lastRowHas(QStringLiteral("版本")); }, 10000)) {
    std::fprintf(stderr, "window_bench: the device did not answer Connect\n");
    return 2;
  }

  // A timer that should fire every 5 ms: the longest gap between two of its
  // ticks is the longest time the event loop was kept from its events.
  QElapsedTimer since;
  qint64 lastTick = 0;
  qint64 longestGap = 0;
  QTimer watchdog;
  watchdog.setTimerType(Qt::PreciseTimer);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    const qint64 now = since.nsecsElapsed();
    longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
  });

  rowsSeen = -1;
  button("1009")->click();  // clears the log first
  const int rowsBefore = log->rowCount();
  malloc_trim(0);
  const auto heapBefore = static_cast<long long>(mallinfo2().uordblks);
  const long rssBefore = ResidentKiB();
  since.start();
  watchdog.start(5);
  const bool done = WaitUntil([&] { return lastRowHas(QStringLiteral("升级成功")); }, 600000);
  watchdog.stop();
  const qint64 lastGap = since.nsecsElapsed() - lastTick;
  longestGap = std::max(longestGap, lastGap);
  const int rows = log->rowCount() - rowsBefore;
  const auto heapAfter = static_cast<long long>(mallinfo2().uordblks);
  const long rssAfter = ResidentKiB();
  if (!done) {
    std::fprintf(stderr, "window_bench: the upgrade did not finish\n");
    return 2;
  }
  if (!device.waitForFinished(10000) || device.exitCode() != 0) {
    std::fprintf(stderr, "window_bench: kyt-devsim: %s\n", device.readAllStandardError().constData());
    return 2;
  }
  const std::string json = device.readAllStandardOutput().toStdString();
  const double requests = JsonNumber(json, "requests");
  const double seconds = JsonNumber(json, "seconds");
  std::printf("chunks_per_s %.1f longest_stall_ms %.2f rows %d heap_bytes_per_row %.1f "
              "rss_bytes_per_row %.1f\n",
              seconds > 0 ? requests / seconds : 0.0, static_cast<double>(longestGap) / 1e6, rows,
              rows > 0 ? static_cast<double>(heapAfter - heapBefore) / rows : 0.0,
              rows > 0 ? static_cast<double>(rssAfter - rssBefore) * 1024 / rows : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "load") == 0) return Load(argc, argv, argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "startup") == 0) {
    char* end = nullptr;
    const double t0 = std::strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0') {
      std::fprintf(stderr, "window_bench: T0 must be wall-clock seconds, e.g. $EPOCHREALTIME\n");
      return 1;
    }
    return Startup(argc, argv, t0);
  }
  std::fprintf(stderr, "usage: window_bench startup T0\n       window_bench load DEVSIM CHUNK EXPECT.bin\n");
  return 1;
}
