// The window upgrading an emulated device: kyt-devsim on a pseudo-terminal is
// the device's port, and the dialog is driven as a user drives it.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>

#include "app/app_context.h"
#include "app/log_list.h"
#include "app/main_dialog.h"
#include "serial/linux/demo_device.h"
#include "support/hex_builder.h"
#include "support/pipe_events.h"

using namespace kyt;

namespace {

class FixedClock final : public Clock {
 public:
  [[nodiscard]] TimeOfDay Now() const override { return {8, 0, 0, 0}; }
};

class NoLauncher final : public ProcessLauncher {
 public:
  bool StartDetached(const std::string&, const std::vector<std::string>&,
                     const std::vector<std::string>&) override {
    return true;
  }
};

class FakePorts final : public PortSource {
 public:
  std::vector<PortPair> ports;
  std::vector<PortPair> ListPorts() override { return ports; }
};

constexpr uint32_t kAppSize = 0x6000;

// One dialog, one emulated device, one firmware file.
class Harness {
 public:
  explicit Harness(const QStringList& devsimArgs = {}) {
    if (qEnvironmentVariableIsEmpty("KYT_DEVSIM")) qputenv("KYT_DEVSIM", KYT_DEVSIM);
    image = test::PatternBytes(BOOT_AREA_SIZE + kAppSize, 9);
    test::PutVersionBlock(image, BOOT_AREA_SIZE + 0x100, APP_VERSION_HEAD, 0x56010203, APP_VERSION_TAIL);
    const std::string folder = workDir.path().toStdString() + "/kyt-firmware";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    std::ofstream(folder + "/app.hex", std::ios::binary) << test::HexFile(BOOT_AREA_BASE, image);
    expected = workDir.path().toStdString() + "/expected.bin";
    std::ofstream(expected, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()) + BOOT_AREA_SIZE, kAppSize);

    std::string error;
    started = device.Start(&error, devsimArgs + QStringList{"--expect", QString::fromStdString(expected)});
    QVERIFY2(started, error.c_str());
    ports.ports = {{"ttyS0", "/dev/ttyS0"}, {"kyt-devsim/ttyACM0", device.portName()}};

    context.clock = &clock;
    context.launcher = &launcher;
    context.portSource = &ports;
    context.deviceEvents = &events;
    const std::string dir = workDir.path().toStdString();
    context.readWorkDir = [dir] { return std::optional<std::string>(dir); };
    dialog = std::make_unique<CkytduvazevudeDlg>(context);
    dialog->show();
  }

  QStringList Log() const {
    QStringList texts;
    const auto* list = dialog->findChild<LogList*>(QStringLiteral("1011"));
    for (int i = 0; i < list->rowCount(); ++i) texts << list->rowText(i).mid(15);
    return texts;
  }
  void Click(const char* id) {
    auto* b = dialog->findChild<QPushButton*>(QLatin1String(id));
    QVERIFY(b != nullptr);
    b->click();
  }
  QProgressBar* Progress() const { return dialog->findChild<QProgressBar*>(QStringLiteral("1012")); }

  // Saves what the window shows, when KYT_SCREENSHOT_DIR names a folder.
  void Screenshot(const char* name) const {
    const QByteArray dir = qgetenv("KYT_SCREENSHOT_DIR");
    if (!dir.isEmpty()) dialog->grab().save(QString::fromUtf8(dir) + '/' + QLatin1String(name));
  }

  QTemporaryDir workDir;
  std::vector<uint8_t> image;
  std::string expected;
  DemoDevice device;
  bool started = false;
  FixedClock clock;
  NoLauncher launcher;
  FakePorts ports;
  test::PipeEvents events;
  AppContext context;
  std::unique_ptr<CkytduvazevudeDlg> dialog;
};

const QString kConnected = QStringLiteral("KYT设备连接成功!!!");

}  // namespace

class WindowUpgradeTest : public QObject {
  Q_OBJECT
 private slots:
  void startUpFindsTheDevicePort();
  void connectLogsTheVersionsAndUpgradeRunsToSuccess();
  void portListSelectionChangesNothing();
  void removalEventClosesTheLink();
  void disconnectClosesTheLink();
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
  QVERIFY(at > 0);
  QCOMPARE(log.mid(at - 1, 5),
           (QStringList{QStringLiteral("打开KYT串口设备成功"), QStringLiteral("发送连接KYT设备指令"), kConnected,
                        QStringLiteral("Boot版本：V1.0.0"), QStringLiteral("APP版本：V1.2.3")}));

  h.Click("1009");
  QCOMPARE(h.Log().first(), QStringLiteral("开始启动升级流程"));
  QCOMPARE(h.Progress()->maximum(), int(kAppSize / 100));
  // Part way: the bar follows the offsets.
  QTRY_VERIFY_WITH_TIMEOUT(h.Progress()->value() > h.Progress()->maximum() / 3, 20000);
  h.Screenshot("window-during.png");
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().contains(QStringLiteral("升级成功")), 20000);
  QCOMPARE(h.Progress()->value(), h.Progress()->maximum());
  QCOMPARE(h.Log().count(QStringLiteral("擦除FLASH......OK")), 1);
  QVERIFY(h.Log().count(QStringLiteral("Programming->0Byte")) >= 1);
  h.Screenshot("window-after.png");
  // The device compared what it received with the image: 0 means equal.
  QCOMPARE(h.device.WaitForExit(10000), 0);
}

void WindowUpgradeTest::portListSelectionChangesNothing() {
  Harness h;
  QVERIFY(h.started);
  auto* ports = h.dialog->findChild<QComboBox*>(QStringLiteral("1000"));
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
  h.ports.ports = {{"ttyS0", "/dev/ttyS0"}};
  QVERIFY(h.events.Post("change"));  // not a port list change: no run
  QVERIFY(h.events.Post("remove"));
  QTRY_VERIFY_WITH_TIMEOUT(h.Log().size() > before.size(), 5000);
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
  // Connect opens it again.
  h.Click("1001");
  QVERIFY(h.dialog->link().IsOpen());
}

QTEST_MAIN(WindowUpgradeTest)
#include "window_upgrade_test.moc"
