// The window upgrading an emulated device: kyt-devsim on a pseudo-terminal is
// the device's port, and the dialog is driven as a user drives it.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <fstream>
#include <memory>

#include "app/app_context.h"
#include "app/log_list.h"
#include "app/main_dialog.h"
#include "serial/demo_device.h"
#include "support/hex_builder.h"
#include "support/fake_launcher.h"
#include "support/fake_ports.h"
#include "support/pipe_events.h"
#include "support/port_holder.h"
#include "support/recording_log.h"
#include "support/upgrade_fakes.h"

using namespace kyt;

namespace {

// 24576 bytes, so the progress bar's range, the size divided by 100, comes to 245. The tests that
// need a longer transfer pass 0x10000 instead.
constexpr uint32_t kAppSize = 0x6000;

// The tests fill this by position, as in {{"--count", "1"}, 0x10000, false}, so the order of the
// fields matters and a new one belongs at the end. Turn expect off where the device is not meant
// to receive the image the constructor wrote: it is unplugged part way, or the file is replaced
// before the start.
struct Options {
  QStringList devsim;                      // kyt-devsim's options
  uint32_t appSize = kAppSize;             // bytes after the boot area
  bool expect = true;                      // kyt-devsim checks what arrives
  int64_t stallLimitMs = kSilenceToTell.count();
  bool record = false;                     // --record <workDir>/upgrades.jsonl
};

// One dialog, one emulated device, one firmware file.
class Harness {
 public:
  explicit Harness(const QStringList& devsimArgs = {}) : Harness(Options{devsimArgs}) {}
  // The order counts: the firmware file, the device and the port list must exist, and the context
  // must be filled in, before the dialog is built from them. QVERIFY returns from this constructor
  // only and does not stop the test, so after a failure the object lives on with a null dialog.
  // That is why the tests check started before they touch anything else.
  explicit Harness(const Options& o) {
    // A path already in the environment wins; the macro compiled into the test fills in when there
    // is none.
    if (qEnvironmentVariableIsEmpty("KYT_DEVSIM")) qputenv("KYT_DEVSIM", KYT_DEVSIM);
    // The device is a real process: its silences take real time.
    clock.steadyRuns = true;
    appSize = o.appSize;
    image = test::PatternBytes(BOOT_AREA_SIZE + appSize, 9);
    // The version block lies 0x100 bytes into the application, past the boot area. Its value
    // 0x56010203 is what the window shows as V1.2.3; a test that writes a newer file uses
    // 0x56010204 and expects V1.2.4.
    test::PutVersionBlock(image, BOOT_AREA_SIZE + 0x100, APP_VERSION_HEAD, 0x56010203, APP_VERSION_TAIL);
    folder = workDir.path().toStdString() + "/kyt-firmware";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    std::ofstream(folder + "/app.hex", std::ios::binary) << test::HexFile(BOOT_AREA_BASE, image);
    expected = workDir.path().toStdString() + "/expected.bin";
    // The hex file holds the boot area as well, but the device is sent what follows it. The file
    // to compare with therefore starts BOOT_AREA_SIZE bytes into the image and is appSize bytes
    // long.
    std::ofstream(expected, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()) + BOOT_AREA_SIZE, appSize);

    std::string error;
    std::vector<std::string> args;
    for (const QString& a : o.devsim) args.push_back(a.toStdString());
    if (o.expect) args.insert(args.end(), {"--expect", expected});
    started = device.Start(&error, args);
    QVERIFY2(started, error.c_str());
    // The ordinary serial port comes first on purpose: a window that simply took the first entry
    // would pick the wrong one.
    ports.ports = {{"ttyS0", "/dev/ttyS0"}, {"kyt-devsim/ttyACM0", device.portName()}};

    context.deviceEvents = &events;
    context.stallLimitMs = o.stallLimitMs;
    if (o.record) context.recordPath = workDir.filePath(QStringLiteral("upgrades.jsonl")).toStdString();
    const std::string dir = workDir.path().toStdString();
    // The lambda owns a copy of the path, since dir ends with the constructor while the context
    // keeps the function. The window looks for firmware in the kyt-firmware folder below this
    // path.
    context.readWorkDir = [dir] { return std::optional<std::string>(dir); };
    dialog = std::make_unique<CkytduvazevudeDlg>(context);
    dialog->show();
  }

  // Connects, waits for the device's versions, and starts the upgrade.
  void StartUpgrade() {
    // The device's version line has to arrive before the upgrade button is pressed, as it shows
    // that the link answers. The running check comes straight after the click, so the start must
    // take effect within the click itself. V1.2.3 is here the version the device reports, not the
    // one in the file.
    Click("1001");
    QTRY_VERIFY_WITH_TIMEOUT(Log().contains(QStringLiteral("APP版本：V1.2.3")), 10000);
    Click("1009");
    QVERIFY(dialog->host().running());
  }
  // Waits until the bar has passed `percent` of its range.
  void WaitForProgress(int percent) {
    // Both sides are multiplied rather than divided, so integer division loses nothing. With a
    // range of 245 and percent 5, the value must exceed 1225 / 100, so 13 is the first that
    // passes.
    QTRY_VERIFY_WITH_TIMEOUT(Progress()->value() * 100 > Progress()->maximum() * percent, 20000);
  }
  // Stops and continues the emulated device, as a device that hangs.
  void Pause() { QCOMPARE(::kill(static_cast<pid_t>(device.processId()), SIGSTOP), 0); }
  // While stopped, the process keeps its end of the pseudo-terminal open, so the window sees
  // silence and not an unplugged device. A stopped process does not act on ordinary signals until
  // it is continued, so the tests that pause it also resume it before the harness goes.
  void Resume() { QCOMPARE(::kill(static_cast<pid_t>(device.processId()), SIGCONT), 0); }

  QWidget* Widget(const char* id) const { return dialog->findChild<QWidget*>(QLatin1String(id)); }

  QStringList Log() const {
    QStringList texts;
    const auto* list = dialog->findChild<LogList*>(QStringLiteral("1011"));
    // The first 15 characters of a row are cut off, so that the tests compare the message alone.
    // Rows are in order of arrival, the newest last.
    for (int i = 0; i < list->rowCount(); ++i) texts << list->rowText(i).mid(15);
    return texts;
  }
  void Click(const char* id) {
    auto* b = dialog->findChild<QPushButton*>(QLatin1String(id));
    QVERIFY(b != nullptr);
    // click() runs the directly connected handlers before it returns, so a test can look at their
    // effect on the next line. On a disabled button it does nothing.
    b->click();
  }
  // The record's lines.
  QStringList RecordLines() const {
    QFile file(workDir.filePath(QStringLiteral("upgrades.jsonl")));
    // No record file yields an empty list, so a test that expects one line fails on the count
    // before it reads lines[0].
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  QProgressBar* Progress() const { return dialog->findChild<QProgressBar*>(QStringLiteral("1012")); }

  // Saves what the window shows, when KYT_SCREENSHOT_DIR names a folder.
  void Screenshot(const char* name) const {
    const QByteArray dir = qgetenv("KYT_SCREENSHOT_DIR");
    if (!dir.isEmpty()) dialog->grab().save(QString::fromUtf8(dir) + '/' + QLatin1String(name));
  }

  // Members are destroyed in reverse order, so this folder, declared first, is removed last, after
  // the dialog and the device that use files in it.
  QTemporaryDir workDir;
  std::string folder;
  uint32_t appSize = kAppSize;
  std::vector<uint8_t> image;
  std::string expected;
  DemoDevice device;
  bool started = false;
  test::FixedClock clock;
  test::FakeLauncher launcher;
  test::FakePorts ports;
  test::PipeEvents events;
  // It is built from the clock, launcher and ports, so it must be declared after them.
  AppContext context{clock, launcher, ports};
  // Declared last so that it is destroyed first, while the context and the fakes it works with
  // still exist.
  std::unique_ptr<CkytduvazevudeDlg> dialog;
};

const QString kConnected = QStringLiteral("KYT设备连接成功!!!");
const QString kNotCompleted = QStringLiteral("升级未完成，设备固件不完整");

// What a question box showed.
struct Question {
  bool shown = false;
  QString text;
  bool defaultNo = false;
};

// Answers the next question box that appears while it lives: Yes or No.
class Answerer {
 public:
  // The question box runs its own event loop inside the call that opened it, so the test cannot
  // answer it from the next line. A timer fires within that loop and clicks for the user. Create
  // the Answerer before the action that brings up the box, and read seen afterwards.
  explicit Answerer(bool yes, const char* screenshot = nullptr) {
    QObject::connect(&timer_, &QTimer::timeout, [this, yes, screenshot] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->objectName() != QStringLiteral("quitQuestionBox")) return;
      // Stopped before anything else, because SaveScreen may process events and would otherwise
      // let the timer enter this handler again for the same box.
      timer_.stop();
      seen.shown = true;
      seen.text = box->text();
      seen.defaultNo = box->defaultButton() == box->button(QMessageBox::No);
      if (screenshot != nullptr) SaveScreen(screenshot, box);
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    timer_.start(20);
  }
  Question seen;

  // Saves the screen (on a real display) or the box, when KYT_SCREENSHOT_DIR
  // names a folder.
  static void SaveScreen(const char* name, QWidget* fallback) {
    const QByteArray dir = qgetenv("KYT_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    const QString file = QString::fromUtf8(dir) + '/' + QLatin1String(name);
    // On a real X display the whole screen is taken, window frames included, after pending paint
    // events have been handled. Other platforms, such as offscreen, have no such screen to show,
    // so the widget draws itself.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
      QApplication::processEvents();
      QGuiApplication::primaryScreen()->grabWindow(0).save(file);
    } else {
      fallback->grab().save(file);
    }
  }

 private:
  QTimer timer_;
};

}  // namespace

// Qt Test runs each private slot as a test of its own. Each builds its own Harness, with a new
// device, folder and dialog, so the tests share no state and may run alone or in any order.
class WindowUpgradeTest : public QObject {
  Q_OBJECT
 private slots:
  void startUpFindsTheDevicePort();
  void connectLogsTheVersionsAndUpgradeRunsToSuccess();
  void portListSelectionChangesNothing();
  void removalEventClosesTheLink();
  void disconnectClosesTheLink();
  void transferLocksTheFirmwareControlsAndNamesTheFile();
  void closingMidTransferAsksFirst();
  void closingMidTransferAnsweredYesEnds();
  void stalledDeviceIsReportedOnceAndTheTransferGoesOn();
  void vanishedDeviceIsReportedAndTheWindowCanConnectAgain();
  void disconnectMidTransferSaysTheUpgradeIsNotComplete();
  void doneBeforeTheWholeImageIsNoSuccess();
  void startFlashesTheFileAsItIsOnDiskNow();
  void startRefusesAFileThatIsGone();
  void fetchEndingMidTransferLeavesTheListAlone();
  void portHeldByModemManagerIsNamedInTheLog();
  void recordThatIsAFifoIsRefusedAndTheWindowGoesOn();
};

void WindowUpgradeTest::startUpFindsTheDevicePort() {
  Harness h;
  QVERIFY(h.started);
  QCOMPARE(h.Log().first(), QStringLiteral("找到KYT串口设备"));
  auto* ports = h.dialog->findChild<QComboBox*>(QStringLiteral("1000"));
  QCOMPARE(ports->count(), 2);
  QCOMPARE(ports->currentIndex(), 1);
  QCOMPARE(ports->currentText(), QStringLiteral("ttyACM0(") + QString::fromStdString(h.device.portName()) + ')');
  h.Screenshot("window-before.png");
}

void WindowUpgradeTest::connectLogsTheVersionsAndUpgradeRunsToSuccess() {
  // Answers now and then lost on the line: the device asks again with a new
  // sequence, and the transfer takes long enough to be seen under way.
  Harness h({"--count", "1", "--chunk", "64", "--drop", "0.05", "--retry-ms", "100"});
  QVERIFY(h.started);
  h.Click("1001");
  QVERIFY(h.dialog->link().IsOpen());
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(QStringLiteral("APP版本：V1.2.3")), 10000);
  const QStringList log = h.Log();
  const qsizetype at = log.indexOf(QStringLiteral("发送连接KYT设备指令"));
  // Above zero and not merely found, since the comparison below starts one row earlier, at the
  // line that says the port was opened.
  QVERIFY(at > 0);
  QCOMPARE(log.mid(at - 1, 5),
           (QStringList{QStringLiteral("打开KYT串口设备成功"), QStringLiteral("发送连接KYT设备指令"), kConnected,
                        QStringLiteral("Boot版本：V1.0.0"), QStringLiteral("APP版本：V1.2.3")}));

  h.Click("1009");
  // The new line is the first of the list, not the last: a start that succeeds clears the earlier
  // rows. A refused start leaves them, as startRefusesAFileThatIsGone checks.
  QCOMPARE(h.Log().first(), QStringLiteral("开始启动升级流程"));
  QCOMPARE(h.Progress()->maximum(), int(kAppSize / 100));
  // Part way: the bar follows the offsets.
  QTRY_VERIFY_WITH_TIMEOUT(h.Progress()->value() > h.Progress()->maximum() / 3, 20000);
  h.Screenshot("window-during.png");
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(QStringLiteral("升级成功")), 20000);
  QCOMPARE(h.Progress()->value(), h.Progress()->maximum());
  QCOMPARE(h.Log().count(QStringLiteral("擦除FLASH......OK")), 1);
  // At least once rather than exactly once, because a lost answer makes the device ask for offset
  // 0 again. The erase is logged a single time whatever is lost.
  QVERIFY(h.Log().count(QStringLiteral("Programming->0Byte")) >= 1);
  h.Screenshot("window-after.png");
  // The device compared what it received with the image: 0 means equal.
  QCOMPARE(h.device.WaitForExit(10000), 0);
}

void WindowUpgradeTest::portListSelectionChangesNothing() {
  Harness h;
  QVERIFY(h.started);
  auto* ports = h.dialog->findChild<QComboBox*>(QStringLiteral("1000"));
  // The connection still reaches the emulated device, so Connect uses the port the window found
  // and not the entry selected in the list.
  ports->setCurrentIndex(0);  // the user picks ttyS0
  h.Click("1001");
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(kConnected), 10000);
  QVERIFY(h.dialog->link().IsOpen());
}

void WindowUpgradeTest::removalEventClosesTheLink() {
  Harness h;
  QVERIFY(h.started);
  h.Click("1001");
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(kConnected), 10000);
  const QStringList before = h.Log();
  // The list must lose the port before the event is posted, because the window looks at the ports
  // when the event arrives.
  h.ports.ports = {{"ttyS0", "/dev/ttyS0"}};
  QVERIFY(h.events.Post("change"));  // not a port list change: no run
  QVERIFY(h.events.Post("remove"));
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().size() > before.size(), 5000);
  // Leaves time for a second line to appear, so that the comparison below proves there was exactly
  // one.
  QTest::qWait(50);
  QCOMPARE(h.Log().mid(before.size()), QStringList{QStringLiteral("KYT串设备断开")});
  QVERIFY(!h.dialog->link().IsOpen());
}

void WindowUpgradeTest::disconnectClosesTheLink() {
  Harness h;
  QVERIFY(h.started);
  h.Click("1001");
  QVERIFY(h.dialog->link().IsOpen());
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(kConnected), 10000);
  h.Click("1006");
  QVERIFY(!h.dialog->link().IsOpen());
  QCOMPARE(h.Log().last(), QStringLiteral("已断开KYT串口设备"));
  // The line, which the device keeps open, is exclusive no longer: a user
  // who is not root may open it again (root would open it anyway).
  const int line = ::open(h.device.portName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  QVERIFY(line >= 0);
  // Starts at neither 0 nor 1, so a call that stored nothing cannot pass for a line that is not
  // exclusive.
  int exclusive = -1;
  QCOMPARE(::ioctl(line, TIOCGEXCL, &exclusive), 0);
  ::close(line);
  QCOMPARE(exclusive, 0);
  // Connect opens it again.
  h.Click("1001");
  QVERIFY(h.dialog->link().IsOpen());
}

void WindowUpgradeTest::transferLocksTheFirmwareControlsAndNamesTheFile() {
  Harness h({"--count", "1"});
  QVERIFY(h.started);
  const char* locked[] = {"1004", "1005", "1007"};
  h.StartUpgrade();
  QCOMPARE(h.Log().mid(0, 2), (QStringList{QStringLiteral("开始启动升级流程"),
                                           QStringLiteral("升级固件APP版本：V1.2.3，文件：app.hex")}));
  for (const char* id : locked) QVERIFY2(!h.Widget(id)->isEnabled(), id);
  // These stay usable during a transfer, among them 1006, by which the user can still disconnect.
  for (const char* id : {"1000", "1001", "1002", "1006", "1008", "1009", "1011"}) {
    QVERIFY2(h.Widget(id)->isEnabled(), id);
  }
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(QStringLiteral("升级成功")), 20000);
  for (const char* id : locked) QVERIFY2(h.Widget(id)->isEnabled(), id);
  QVERIFY(!h.dialog->host().running());
  QCOMPARE(h.device.WaitForExit(10000), 0);
}

void WindowUpgradeTest::closingMidTransferAsksFirst() {
  // A slow transfer, held still while the ways of ending are tried.
  Options o{{"--count", "1", "--chunk", "64"}, 0x10000};
  o.record = true;
  Harness h(o);
  QVERIFY(h.started);
  h.StartUpgrade();
  h.WaitForProgress(5);
  h.Pause();
  QSignalSpy finished(h.dialog.get(), &QDialog::finished);
  // Each way of ending the dialog takes its own path through Qt, so each is tried against the same
  // running transfer. Answering No must leave the dialog visible and emit no finished signal.
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"Enter in the port list",
       [&] { QTest::keyClick(h.Widget("1000"), Qt::Key_Return); }},
      {"Enter in the log", [&] { QTest::keyClick(h.Widget("1011"), Qt::Key_Return); }},
      {"Esc", [&] { QTest::keyClick(h.Widget("1000"), Qt::Key_Escape); }},
      {"close box", [&] { h.dialog->close(); }},
      {"关闭(&C)", [&] { h.dialog->systemMenu()->actions().first()->trigger(); }},
  };
  bool first = true;
  for (const auto& [name, end] : ways) {
    Answerer no(false, first ? "question-box.png" : nullptr);
    first = false;
    // Returns after the box has been answered, because the box's event loop runs inside this call.
    end();
    QVERIFY2(no.seen.shown, name);
    QCOMPARE(no.seen.text, QStringLiteral("正在升级，退出将使设备固件不完整。确定退出？"));
    QVERIFY2(no.seen.defaultNo, name);
    QVERIFY2(h.dialog->isVisible(), name);
    QCOMPARE(finished.size(), 0);
  }
  // The transfer went on and completed whole, and is recorded once, as such.
  h.Resume();
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(QStringLiteral("升级成功")), 30000);
  QCOMPARE(h.device.WaitForExit(10000), 0);
  const QStringList lines = h.RecordLines();
  // Five refused attempts to close add nothing to the record; the one line is the completed
  // upgrade, with 0x10000 = 65536 bytes.
  QCOMPARE(lines.size(), 1);
  QVERIFY2(lines[0].contains(QStringLiteral("\"result\":\"ok\",\"status\":0")), qPrintable(lines[0]));
  QVERIFY2(lines[0].contains(QStringLiteral("\"bytes\":65536,")), qPrintable(lines[0]));
  QVERIFY2(lines[0].contains(QStringLiteral("\"port\":\"") + QString::fromStdString(h.device.portName())),
           qPrintable(lines[0]));
  // Afterwards Enter ends the dialog at once, as ever.
  Answerer unused(false);
  QTest::keyClick(h.Widget("1000"), Qt::Key_Return);
  QVERIFY(!unused.seen.shown);
  QCOMPARE(finished.size(), 1);
  QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
}

void WindowUpgradeTest::closingMidTransferAnsweredYesEnds() {
  Options o{{"--chunk", "64"}, 0x10000};
  o.record = true;
  Harness h(o);
  QVERIFY(h.started);
  h.StartUpgrade();
  h.Pause();
  QSignalSpy finished(h.dialog.get(), &QDialog::finished);
  Answerer yes(true);
  QTest::keyClick(h.Widget("1011"), Qt::Key_Escape);
  QVERIFY(yes.seen.shown);
  QCOMPARE(finished.size(), 1);
  QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
  // The upgrade the user ended is recorded as such.
  const QStringList lines = h.RecordLines();
  QCOMPARE(lines.size(), 1);
  QVERIFY2(lines[0].contains(QStringLiteral(
               "\"result\":\"interrupted\",\"status\":130,\"reason\":\"the window was closed during the upgrade\"")),
           qPrintable(lines[0]));
  h.Resume();
}

void WindowUpgradeTest::stalledDeviceIsReportedOnceAndTheTransferGoesOn() {
  Options o{{"--count", "1", "--chunk", "64"}, 0x10000};
  o.stallLimitMs = 1000;
  Harness h(o);
  QVERIFY(h.started);
  h.StartUpgrade();
  h.WaitForProgress(5);
  h.Pause();
  const QString silent = QStringLiteral("KYT设备1秒无应答，升级尚未完成");
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(silent), 5000);
  h.Screenshot("device-silent.png");
  Answerer::SaveScreen("device-silent-screen.png", h.dialog.get());
  // More than two further limits of 1000 ms pass in silence, so a report that repeated itself
  // would show in the count.
  QTest::qWait(2500);
  QCOMPARE(h.Log().count(silent), 1);
  QCOMPARE(h.Log().last(), silent);
  QVERIFY(h.dialog->host().running());
  h.Resume();
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(QStringLiteral("升级成功")), 30000);
  QCOMPARE(h.Log().count(QStringLiteral("KYT设备恢复应答，升级继续")), 1);
  QCOMPARE(h.device.WaitForExit(10000), 0);
}

void WindowUpgradeTest::vanishedDeviceIsReportedAndTheWindowCanConnectAgain() {
  // The device vanishes with no hot-plug event, and a second ttyACM port
  // keeps the port list from telling.
  Harness h(Options{{"--unplug-after", "8192", "--chunk", "256"}, 0x10000, false});
  QVERIFY(h.started);
  // Its name looks like a device port, so after the unplugging the list still offers a candidate.
  // The loss must then be noticed on the open link itself.
  h.ports.ports.push_back({"ttyACM1", "/dev/ttyS0"});
  h.Click("1002");
  h.StartUpgrade();
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(kNotCompleted), 10000);
  const QStringList log = h.Log();
  const qsizetype at = log.indexOf(kNotCompleted);
  QVERIFY2(log[at - 1].startsWith(QStringLiteral("KYT设备已拔出（")), qPrintable(log[at - 1]));
  QVERIFY(!h.dialog->link().IsOpen());
  QVERIFY(!h.dialog->host().running());
  for (const char* id : {"1004", "1005", "1007"}) QVERIFY2(h.Widget(id)->isEnabled(), id);

  // The next device: the window connects to it as to the first.
  DemoDevice next;
  std::string error;
  QVERIFY2(next.Start(&error), error.c_str());
  h.ports.ports = {{"kyt-devsim/ttyACM0", next.portName()}, {"ttyACM1", "/dev/ttyS0"}};
  h.Click("1002");
  // Rows from here on belong to the second device, so an earlier connect line cannot satisfy the
  // wait.
  const qsizetype before = h.Log().size();
  h.Click("1001");
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().mid(before).contains(kConnected), 10000);
  QVERIFY(h.dialog->link().IsOpen());
}

void WindowUpgradeTest::doneBeforeTheWholeImageIsNoSuccess() {
  Harness h(Options{{"--chunk", "256", "--done-early", "4"}, 0x10000});
  QVERIFY(h.started);
  h.StartUpgrade();
  // The device's own report of completion is not enough: the window also checks that the whole
  // image was asked for. The reason comes first and the line saying the upgrade is incomplete
  // comes last.
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(kNotCompleted), 10000);
  const QStringList log = h.Log();
  QCOMPARE(log.last(), kNotCompleted);
  QVERIFY2(log[log.size() - 2].startsWith(QStringLiteral("设备报告升级完成，但从未请求固件的")),
           qPrintable(log[log.size() - 2]));
  QVERIFY(!log.contains(QStringLiteral("升级成功")));
  QVERIFY(h.Progress()->value() < h.Progress()->maximum());
  QVERIFY(!h.dialog->host().running());
  QVERIFY(h.Widget("1004")->isEnabled());
}

void WindowUpgradeTest::disconnectMidTransferSaysTheUpgradeIsNotComplete() {
  Harness h(Options{{"--chunk", "64"}, 0x10000});
  QVERIFY(h.started);
  h.StartUpgrade();
  h.Pause();
  // The device is held still, so the transfer cannot complete before the click.
  h.Click("1006");
  QCOMPARE(h.Log().mid(h.Log().size() - 2), (QStringList{QStringLiteral("已断开KYT串口设备"), kNotCompleted}));
  QVERIFY(!h.dialog->host().running());
  QVERIFY(h.Widget("1004")->isEnabled());
  h.Resume();
}

void WindowUpgradeTest::startFlashesTheFileAsItIsOnDiskNow() {
  // The device's own check is off because expected.bin holds the old image. Instead it dumps what
  // it received, and the test compares that with the new one.
  Harness h(Options{{"--count", "1", "--dump", "dump.bin"}, kAppSize, false});
  QVERIFY(h.started);
  // A new build under the same name, after the window loaded the old one.
  std::vector<uint8_t> newer = test::PatternBytes(BOOT_AREA_SIZE + kAppSize, 77);
  test::PutVersionBlock(newer, BOOT_AREA_SIZE + 0x100, APP_VERSION_HEAD, 0x56010204, APP_VERSION_TAIL);
  std::ofstream(h.folder + "/app.hex", std::ios::binary | std::ios::trunc) << test::HexFile(BOOT_AREA_BASE, newer);
  h.StartUpgrade();
  QCOMPARE(h.Log().mid(0, 2),
           (QStringList{QStringLiteral("开始启动升级流程"),
                        QStringLiteral("升级固件APP版本：V1.2.4，文件（已改变，已重新加载）：app.hex")}));
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(QStringLiteral("升级成功")), 20000);
  // Waiting for the exit first means the dump is complete when it is read.
  QCOMPARE(h.device.WaitForExit(10000), 0);
  // What the device received is the new file's image.
  std::ifstream dump(QDir::current().filePath(QStringLiteral("dump.bin")).toStdString(), std::ios::binary);
  const std::vector<uint8_t> got((std::istreambuf_iterator<char>(dump)), {});
  QVERIFY(got == std::vector<uint8_t>(newer.begin() + BOOT_AREA_SIZE, newer.end()));
  QFile::remove(QDir::current().filePath(QStringLiteral("dump.bin")));
}

void WindowUpgradeTest::startRefusesAFileThatIsGone() {
  Harness h;
  QVERIFY(h.started);
  h.Click("1001");
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(QStringLiteral("APP版本：V1.2.3")), 10000);
  QVERIFY(QFile::remove(QString::fromStdString(h.folder + "/app.hex")));
  const QStringList before = h.Log();
  h.Click("1009");
  // The whole log is compared: one line is added, the earlier rows stay, and no start is
  // announced.
  QCOMPARE(h.Log(), before + QStringList{QStringLiteral("当前选择无效，没有找到固件文件")});
  QVERIFY(!h.dialog->host().running());
}

void WindowUpgradeTest::fetchEndingMidTransferLeavesTheListAlone() {
  Harness h(Options{{"--count", "1", "--chunk", "64"}, 0x10000});
  QVERIFY(h.started);
  QVERIFY(QDir().mkpath(QString::fromStdString(h.folder + "/.git")));
  h.Click("1007");
  QCOMPARE(h.launcher.calls.size(), 1u);
  h.StartUpgrade();
  h.Pause();
  // The fetch runs as three launches, each started when the one before exits; the first argument
  // is the index of the launch that ends. The text mimics git's NUL-terminated listing: 9
  // characters of key, a newline and 5 of value make 15, and the final NUL is added separately
  // because the count leaves out the literal's own.
  h.launcher.Exit(0, 0, std::string("core.bare\nfalse", 15) + '\0');
  QCOMPARE(h.launcher.calls.size(), 2u);
  h.launcher.Exit(1, 1);  // the filters: none defined
  QCOMPARE(h.launcher.calls.size(), 3u);
  // Written before the last launch ends, since that is when the window would reload its list. The
  // content is just the end record of a hex file.
  std::ofstream(h.folder + "/new.hex") << ":00000001FF\r\n";
  h.launcher.Exit(2, 0, "Fast-forward\n");
  QCOMPARE(h.Log().mid(h.Log().size() - 2),
           (QStringList{QStringLiteral("获取最新固件完成：固件已更新"),
                        QStringLiteral("固件文件已更新，升级结束后请刷新固件列表")}));
  auto* list = h.dialog->findChild<QComboBox*>(QStringLiteral("1004"));
  // Two hex files are in the folder now, yet the list keeps its one entry until the upgrade is
  // over and the user refreshes it.
  QCOMPARE(list->count(), 1);
  QCOMPARE(list->currentText(), QStringLiteral("app.hex"));
  h.Resume();
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(QStringLiteral("升级成功")), 30000);
  QCOMPARE(h.device.WaitForExit(10000), 0);
}

// ModemManager probes each new ttyACM port for a few seconds after a
// plug-in: the connect failure line names it and the udev rule, whole.
void WindowUpgradeTest::portHeldByModemManagerIsNamedInTheLog() {
  Harness h;
  QVERIFY(h.started);
  test::PortHolderProcess modemManager(h.device.portName(), "ModemManager");
  QVERIFY(modemManager.ok());
  h.Click("1001");
  QVERIFY(!h.dialog->link().IsOpen());
  QCOMPARE(h.Log().last(),
           QStringLiteral("打开KYT串口设备失败: Device or resource busy: held by ModemManager (pid ") +
               QString::number(modemManager.pid()) +
               QStringLiteral("), which probes new ttyACM ports for a few seconds after a plug-in: "
                              "try again, or set ID_MM_DEVICE_IGNORE (70-kyt-upgrader.rules)"));
  QVERIFY(!h.Log().contains(QStringLiteral("发送连接KYT设备指令")));
  // Once the holder is gone the same button must work, so the failed attempt may leave nothing
  // behind that blocks the next.
  modemManager.End();
  h.Click("1001");
  QVERIFY(h.dialog->link().IsOpen());
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(kConnected), 10000);
}

QTEST_MAIN(WindowUpgradeTest)
// A FIFO as the record: the window must not wait for a reader on its own
// thread (it would stop answering, Esc included). The FIFO is refused with
// a log line and the window goes on. Should the window wait anyway, a
// reader comes after 10 s and the test says so.
class FifoRescuer {
 public:
  explicit FifoRescuer(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { Run(); }) {}
  ~FifoRescuer() {
    {
      // The flag is set under the mutex, so the change cannot fall between the waiting thread's
      // check and its going to sleep, where the notification would be lost.
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  // Whether the reader had to come.
  [[nodiscard]] bool rescued() const { return rescued_; }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    // True means the destructor ran within the 10 seconds and no reader is needed. Because the
    // flag is tested, a stray wake-up does not end the wait early.
    if (done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; })) return;
    // Set before the FIFO is opened, so that by the time a blocked writer is let go the test can
    // already see that it was rescued.
    rescued_ = true;
    // With O_NONBLOCK, opening a FIFO for reading succeeds at once even without a writer, and it
    // releases a writer that is blocked in its own open.
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    char sink[4096];
    // Reads for about 5 seconds, 50 rounds of 100 ms, so that the released writer finds a reader
    // and room in the pipe. If the open failed the loop does not run.
    for (int i = 0; fd >= 0 && i < 50; ++i) {
      (void)!::read(fd, sink, sizeof sink);
      ::usleep(100'000);
    }
    if (fd >= 0) ::close(fd);
  }

  std::string fifo_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::atomic<bool> rescued_ = false;
  // Declared last because the thread starts in the initializer list and uses the mutex, the
  // condition and the flags at once; they must be built before it.
  std::thread thread_;
};

void WindowUpgradeTest::recordThatIsAFifoIsRefusedAndTheWindowGoesOn() {
  Options o{{"--count", "1", "--chunk", "1024"}};
  o.record = true;
  Harness h(o);
  QVERIFY(h.started);
  const std::string fifo = h.workDir.filePath(QStringLiteral("upgrades.jsonl")).toStdString();
  // The FIFO takes the very name the harness gave as the record path, and is in place before the
  // upgrade starts.
  QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
  FifoRescuer rescuer(fifo);
  h.StartUpgrade();
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(QStringLiteral("升级成功")), 20000);
  QVERIFY2(!rescuer.rescued(), "the window waited on the FIFO");
  const QString refused = QStringLiteral("无法写入升级记录：") + QString::fromStdString(fifo) +
                          QStringLiteral("（not a regular file）");
  QVERIFY2(h.Log().contains(refused), qPrintable(h.Log().join('\n')));
  QCOMPARE(h.device.WaitForExit(10000), 0);
}

#include "window_upgrade_test.moc"
