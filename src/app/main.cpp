// kyt-duvazevude: the desktop firmware upgrader. The program lives as long as
// its one dialog.
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QPixmap>

#include "app/app_context.h"
#include "app/dialog_units.h"
#include "app/main_dialog.h"
#include "app/qt_process_launcher.h"
#include "common/event_log.h"

namespace {

// Shows the dialog, saves what it draws to `file` and ends. For the docs.
int SaveScreenshot(QDialog& dialog, const QString& file) {
  dialog.show();
  QApplication::processEvents();
  return dialog.grab().save(file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kyt-duvazevude"));
  QApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
  QApplication::setFont(kyt::DialogFont());

  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save the window to FILE and exit."),
                                QStringLiteral("FILE"));
  screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOption(screenshot);
  parser.process(app);

  kyt::SystemClock clock;
  kyt::QtProcessLauncher launcher;
  kyt::AppContext context;
  context.clock = &clock;
  context.launcher = &launcher;

  kyt::CkytduvazevudeDlg dialog(context);
  if (parser.isSet(screenshot)) return SaveScreenshot(dialog, parser.value(screenshot));
  dialog.exec();
  return 0;
}
