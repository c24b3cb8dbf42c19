// The window against a real USB device: run inside the real-USB stage's
// virtual machine (tests/usb/cases.sh), with the system's port list and
// udev's hot-plug events, as the program itself builds them. The device is
// plugged in and out by the stage's helper command (KYT_USB_HELPER, run with
// "plug CHUNK" or "unplug"), which also starts the emulated device on the
// gadget's side. Not a ctest test: it needs the machine.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "app/app_context.h"
#include "app/log_list.h"
#include "app/main_dialog.h"
#include "base/event_log.h"
#include "serial/system_port_source.h"
#include "serial/system_device_events.h"
#include "platform/system_clock.h"
#include "support/fake_launcher.h"

using namespace kyt;

namespace {

const QString kFound = QStringLiteral("找到KYT串口设备");
const QString kGone = QStringLiteral("KYT串设备断开");
const QString kConnected = QStringLiteral("KYT设备连接成功!!!");
const QString kDone = QStringLiteral("升级成功");
const QString kLost = QStringLiteral("KYT设备已拔出");
const QString kNotCompleted = QStringLiteral("升级未完成，设备固件不完整");
constexpr int kWaitMs = 20000;

// Says which step the check has reached, for the case's log.
void Step(const char* what) { qInfo("step: %s", what); }

// Runs the stage's helper: "plug CHUNK" or "unplug".
bool Helper(const QString& what) {
  const QByteArray helper = qgetenv("KYT_USB_HELPER");
  if (helper.isEmpty()) return false;
  const QByteArray command = helper + ' ' + what.toUtf8();
  return std::system(command.constData()) == 0;
}

}  // namespace

class UsbWindowCheck : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    QVERIFY(!qEnvironmentVariableIsEmpty("KYT_USB_HELPER"));
    QVERIFY(!qEnvironmentVariableIsEmpty("KYT_USB_FIRMWARE"));
    QVERIFY(events.valid());  // udev is there in the machine
    const QString folder = workDir.filePath(QStringLiteral("kyt-firmware"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(qEnvironmentVariable("KYT_USB_FIRMWARE"), folder + QStringLiteral("/app.hex")));
    context.deviceEvents = &events;
    const std::string dir = workDir.path().toStdString();
    context.readWorkDir = [dir] { return std::optional<std::string>(dir); };
    dialog = std::make_unique<CkytduvazevudeDlg>(context);
    dialog->show();
  }
  void plugInUpgradeUnplugAndConnectAgain();

 private:
  QStringList Log() const {
    QStringList texts;
    const auto* list = dialog->findChild<LogList*>(QStringLiteral("1011"));
    for (int i = 0; i < list->rowCount(); ++i) texts << list->rowText(i).mid(15);
    return texts;
  }
  // A line from `from` on starts with `start`.
  bool LogHas(const QString& start, qsizetype from) const {
    for (const QString& line : Log().mid(from)) {
      if (line.startsWith(start)) return true;
    }
    return false;
  }
  QStringList Ports() const {
    QStringList texts;
    const auto* box = dialog->findChild<QComboBox*>(QStringLiteral("1000"));
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
  }
  bool HasDevicePort() const {
    for (const QString& p : Ports()) {
      if (p.contains(QStringLiteral("ttyACM"))) return true;
    }
    return false;
  }
  void Click(const char* id) {
    auto* b = dialog->findChild<QPushButton*>(QLatin1String(id));
    QVERIFY(b != nullptr);
    b->click();
  }
  QProgressBar* Progress() const { return dialog->findChild<QProgressBar*>(QStringLiteral("1012")); }
  void Screenshot(const char* name) const {
    const QByteArray dir = qgetenv("KYT_SCREENSHOT_DIR");
    if (!dir.isEmpty()) dialog->grab().save(QString::fromUtf8(dir) + '/' + QLatin1String(name));
  }

  QTemporaryDir workDir;
  platform::SystemClock clock;
  test::FakeLauncher launcher;
  SystemPortSource ports;
  SystemDeviceEvents events;
  AppContext context{clock, launcher, ports};
  std::unique_ptr<CkytduvazevudeDlg> dialog;
};

void UsbWindowCheck::plugInUpgradeUnplugAndConnectAgain() {
  QVERIFY2(!HasDevicePort(), qPrintable(Ports().join(' ')));

  // Plugged in: udev's event brings the port into the list and the log.
  Step("plug-in");
  qsizetype before = Log().size();
  QVERIFY(Helper(QStringLiteral("plug 1024")));
  QTRY_VERIFY2_WITH_TIMEOUT(HasDevicePort(), qPrintable(Ports().join(' ')), kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(Log().mid(before).contains(kFound), kWaitMs);

  // Connect and Start upgrade end in success.
  Step("connect and upgrade");
  Click("1001");
  QTRY_VERIFY_WITH_TIMEOUT(LogHas(QStringLiteral("APP版本："), 0), kWaitMs);
  Click("1009");
  QTRY_VERIFY_WITH_TIMEOUT(Log().contains(kDone), kWaitMs);
  QCOMPARE(Progress()->value(), Progress()->maximum());
  Screenshot("usb-window-done.png");

  // Unplugged: the port goes from the list, and the log says so.
  Step("unplug");
  before = Log().size();
  QVERIFY(Helper(QStringLiteral("unplug")));
  QTRY_VERIFY2_WITH_TIMEOUT(!HasDevicePort(), qPrintable(Ports().join(' ')), kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(Log().mid(before).contains(kGone), kWaitMs);

  // Plugged in again and unplugged in the middle of a transfer: the log
  // says the device is lost.
  Step("plug-in, upgrade, unplug mid-transfer");
  QVERIFY(Helper(QStringLiteral("plug 64")));
  QTRY_VERIFY_WITH_TIMEOUT(HasDevicePort(), kWaitMs);
  before = Log().size();
  Click("1001");
  QTRY_VERIFY_WITH_TIMEOUT(Log().mid(before).contains(kConnected), kWaitMs);
  Click("1009");
  QTRY_VERIFY_WITH_TIMEOUT(Progress()->value() * 10 > Progress()->maximum(), kWaitMs);
  Step("under way: unplug");
  before = Log().size();
  QVERIFY(Helper(QStringLiteral("unplug")));
  // The upgrade ends as not complete, and the log says why: the device went
  // away ("KYT设备已拔出（reason）") when the window reads the line's
  // hang-up first, or its port left the list ("KYT串设备断开") when udev's
  // removal comes first, as it mostly does.
  QTRY_VERIFY_WITH_TIMEOUT(!dialog->host().running(), kWaitMs);
  for (const QString& line : Log().mid(before)) qInfo("log: %s", qPrintable(line));
  QVERIFY(LogHas(kLost, before) || LogHas(kGone, before));
  QVERIFY(LogHas(kNotCompleted, before));
  QTRY_VERIFY(!dialog->link().IsOpen());
  Screenshot("usb-window-lost.png");

  // And plugged in once more, the window connects again.
  Step("plug-in, connect again");
  QVERIFY(Helper(QStringLiteral("plug 1024")));
  QTRY_VERIFY_WITH_TIMEOUT(HasDevicePort(), kWaitMs);
  before = Log().size();
  Click("1001");
  QTRY_VERIFY_WITH_TIMEOUT(Log().mid(before).contains(kConnected), kWaitMs);
  QVERIFY(dialog->link().IsOpen());
}

QTEST_MAIN(UsbWindowCheck)
#include "usb_window_check.moc"
