// kyt-duvazevude: the desktop firmware upgrader. The program lives as long as
// its one dialog.
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <cstdio>
#include <memory>

#include "app/app_context.h"
#include "app/app_language.h"
#include "app/dialog_units.h"
#include "app/main_dialog.h"
#include "app/qt_process_launcher.h"
#include "base/event_log.h"
#include "dialog/dialog_logic.h"
#include "kyt_version.h"
#include "serial/demo_device.h"
#include "serial/system_device_events.h"
#include "serial/system_port_source.h"
#include "platform/pending_closes.h"
#include "platform/system_clock.h"

namespace {

// Shows the dialog, saves what it draws to `file` and ends. For the docs.
int SaveScreenshot(QDialog& dialog, const QString& file) {
  dialog.show();
  // Runs the events that show() has queued, so the window has handled them before it is drawn.
  QApplication::processEvents();
  // The image format follows the file name's suffix; an unknown suffix or a failed write gives
  // exit status 1.
  return dialog.grab().save(file) ? 0 : 1;
}

// A box before the window, its text plain: a path is never markup.
void ShowStartError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("kyt-duvazevude"), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kyt-duvazevude"));
  QApplication::setApplicationVersion(QStringLiteral(KYT_VERSION));
  QApplication::setFont(kyt::DialogFont());
  const kyt::Language language = kyt::UseLanguageFor(app, QLocale::system().name());

  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save the window to FILE and exit."),
                                QStringLiteral("FILE"));
  screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOption(screenshot);
  QCommandLineOption demo(QStringLiteral("demo"),
                          QStringLiteral("Try the program without hardware: an emulated KYT device "
                                         "(kyt-devsim) is listed as the first device port."));
  parser.addOption(demo);
  QCommandLineOption record(QStringLiteral("record"),
                            QStringLiteral("Append one JSON line per upgrade that ends (successful or not) "
                                           "to FILE, as kytflash's --record does."),
                            QStringLiteral("FILE"));
  parser.addOption(record);
  parser.process(app);
  if (parser.isSet(record) && parser.value(record).isEmpty()) {
    std::fputs("kyt-duvazevude: --record needs a file\n", stderr);
    return 1;
  }
  // Refused at once, as kytflash refuses it, not when the first upgrade ends.
  if (parser.isSet(record)) {
    if (const auto problem = kyt::RecordFileProblem(parser.value(record).toStdString(), language)) {
      std::fprintf(stderr, "kyt-duvazevude: %s\n", problem->c_str());
      ShowStartError(QString::fromStdString(*problem));
      return 1;
    }
  }

  // The ports' closes that would wait for a deaf device: the program's end
  // waits for them no longer than it must.
  const kyt::platform::PendingCloses pendingCloses;
  kyt::platform::SystemClock clock;
  kyt::QtProcessLauncher launcher;
  kyt::SystemPortSource systemPorts;
  kyt::SystemDeviceEvents deviceEvents;

  // Declared before the dialog, so that the emulated device outlives it.
  kyt::DemoDevice demoDevice;
  std::unique_ptr<kyt::DemoPortSource> demoPorts;
  if (parser.isSet(demo)) {
    std::string error;
    if (demoDevice.Start(&error, kyt::DemoDevice::ShowingArgs())) {
      demoPorts = std::make_unique<kyt::DemoPortSource>(demoDevice, systemPorts);
    } else {
      // The window still opens, with the system's ports only.
      ShowStartError(QCoreApplication::translate("main", "无法启动模拟设备: ") + QString::fromStdString(error));
    }
  }
  kyt::AppContext context{clock, launcher, demoPorts ? static_cast<kyt::PortSource&>(*demoPorts) : systemPorts};
  if (deviceEvents.valid()) context.deviceEvents = &deviceEvents;

  context.recordPath = parser.value(record).toStdString();
  context.language = language;
  kyt::CkytduvazevudeDlg dialog(context);
  if (parser.isSet(screenshot)) return SaveScreenshot(dialog, parser.value(screenshot));
  dialog.exec();
  return 0;
}
