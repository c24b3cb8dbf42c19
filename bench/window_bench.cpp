// window_bench: the desktop program's window, timed.
//
//   window_bench startup T0
//       Builds and shows the window as the program does, in the current
//       directory (whose kyt-firmware folder the script fills), and prints
//       the seconds from T0 (wall-clock seconds taken just before this
//       process was started) until the window is exposed and painted, with
//       the catalogue's row count and the loaded image's length.
#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_context.h"
#include "app/dialog_units.h"
#include "app/main_dialog.h"
#include "app/qt_process_launcher.h"
#include "common/event_log.h"

namespace {

double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

int Startup(int argc, char** argv, double t0) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kyt-duvazevude"));
  QApplication::setFont(kyt::DialogFont());

  kyt::SystemClock clock;
  kyt::QtProcessLauncher launcher;
  kyt::AppContext context;
  context.clock = &clock;
  context.launcher = &launcher;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "startup") == 0) {
    char* end = nullptr;
    const double t0 = std::strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0') {
      std::fprintf(stderr, "window_bench: T0 must be wall-clock seconds, e.g. $EPOCHREALTIME\n");
      return 1;
    }
    return Startup(argc, argv, t0);
  }
  std::fprintf(stderr, "usage: window_bench startup T0\n");
  return 1;
}
