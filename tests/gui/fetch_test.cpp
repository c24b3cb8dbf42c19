// The fetch with real git repositories, started by the window: nothing that
// a repository's or the user's configuration names is ever run, only the
// firmware folder's own repository is pulled, and the end is reported with
// the list refreshed when files arrived.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/app_context.h"
#include "app/log_list.h"
#include "app/main_dialog.h"
#include "app/qt_process_launcher.h"
#include "support/child_process.h"
#include "support/fake_ports.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

using namespace kyt;

namespace {

const QString kUpdated = QStringLiteral("获取最新固件完成：固件已更新");
const QString kFailedHead = QStringLiteral("获取最新固件失败：");

// A small valid HEX file; `salt` makes files differ.
QByteArray Hex(int salt) {
  const int sum = (0x01 + salt) & 0xFF;
  return QStringLiteral(":01000000%1%2\r\n:00000001FF\r\n")
      .arg(salt, 2, 16, QLatin1Char('0'))
      .arg((0x100 - sum) & 0xFF, 2, 16, QLatin1Char('0'))
      .toUpper()
      .toLatin1();
}

class Fixture {
 public:
  Fixture() {
    upstream = root.filePath(QStringLiteral("upstream"));
    work = root.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(upstream));
    QVERIFY(QDir().mkpath(work));
    Git(upstream, {"init", "-q", "-b", "main"});
    Commit(upstream, QStringLiteral("a.hex"), 1);
  }

  // Runs git in `dir` as it is, seeing no user or system configuration.
  test::RunResult RunGit(const QString& dir, const QStringList& args) {
    std::vector<std::string> argv{"git"};
    for (const QString& a : args) argv.push_back(a.toStdString());
    return test::Run({.argv = argv,
                      .workDir = dir.toStdString(),
                      .environment = {"GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C"}},
                     gitOutput, 20000);
  }
  // Runs git in `dir` with nothing of the repository's run either; its
  // output, or "<failed>" when git fails.
  QString Git(const QString& dir, const QStringList& args) {
    const test::RunResult r = RunGit(dir, QStringList{"-c", "user.name=t", "-c", "user.email=t@example.invalid", "-c",
                                                      "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false"} +
                                              args);
    if (r.status != 0) {
      qWarning() << "git" << args << r.err.c_str();
      return QStringLiteral("<failed>");
    }
    return QString::fromStdString(r.out).trimmed();
  }
  void Commit(const QString& repo, const QString& name, int salt) {
    QFile f(repo + '/' + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Hex(salt));
    f.close();
    Git(repo, {"add", name});
    Git(repo, {"commit", "-q", "-m", name});
  }
  QString Folder() const { return work + QStringLiteral("/kyt-firmware"); }
  void CloneIntoFolder() { Git(work, {"clone", "-q", upstream, Folder()}); }

  // The window over `work`, its fetch run for real.
  CkytduvazevudeDlg& Start() {
    const std::string dir = work.toStdString();
    context.readWorkDir = [dir] { return std::optional<std::string>(dir); };
    dialog = std::make_unique<CkytduvazevudeDlg>(context);
    return *dialog;
  }
  QStringList Log() const {
    QStringList texts;
    const auto* list = dialog->findChild<LogList*>(QStringLiteral("1011"));
    for (int i = 0; i < list->rowCount(); ++i) texts << list->rowText(i).mid(15);
    return texts;
  }
  // The fetch's last line, once it has ended.
  QString WaitForTheEnd() {
    QString end;
    const auto ended = [&] {
      for (const QString& line : Log()) {
        if (line.startsWith(QStringLiteral("获取最新固件")) || line.contains(QStringLiteral("未获取最新固件"))) end = line;
      }
      return !end.isEmpty() && launcher.running() == 0;
    };
    if (!QTest::qWaitFor(ended, 30000)) return QStringLiteral("<no end>");
    return end;
  }
  QStringList Items() const {
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("1004"));
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
  }

  QTemporaryDir root;
  test::TempDir gitOutput;
  QString upstream;
  QString work;
  test::FixedClock clock;
  QtProcessLauncher launcher;
  test::FakePorts ports;  // none
  AppContext context{clock, launcher, ports};
  std::unique_ptr<CkytduvazevudeDlg> dialog;
};

}  // namespace

class FetchTest : public QObject {
  Q_OBJECT
 private slots:
  void newFilesArriveAndTheListIsRefreshed();
  void repositoryThatNamesACommandIsNotFetched();
  void userConfigurationRunsNothingEither();
  void plainFolderInsideTheUsersRepositoryLeavesItAlone();
  void failuresSayWhy();
};

void FetchTest::newFilesArriveAndTheListIsRefreshed() {
  Fixture f;
  f.CloneIntoFolder();
  f.Commit(f.upstream, QStringLiteral("b.hex"), 2);
  f.Start();
  // The list at start-up is the folder before the pull.
  QCOMPARE(f.Items(), QStringList{QStringLiteral("a.hex")});
  QCOMPARE(f.WaitForTheEnd(), kUpdated);
  QCOMPARE(f.Items(), (QStringList{QStringLiteral("a.hex"), QStringLiteral("b.hex")}));
  QCOMPARE(f.Log().last(), QStringLiteral("转换后的BIN文件：b.hex.bin,1Byte"));

  // Nothing new: said so, the list is left as it is.
  const QStringList before = f.Log();
  QMetaObject::invokeMethod(f.dialog->findChild<QObject*>(QStringLiteral("1007")), "click");
  QCOMPARE(f.WaitForTheEnd(), QStringLiteral("获取最新固件完成：已是最新"));
  const QStringList added{QStringLiteral("正在获取最新固件......"), QStringLiteral("获取最新固件完成：已是最新")};
  QCOMPARE(f.Log(), before + added);
}

void FetchTest::repositoryThatNamesACommandIsNotFetched() {
  Fixture f;
  f.CloneIntoFolder();
  f.Commit(f.upstream, QStringLiteral("b.hex"), 2);
  const QString marker = f.root.filePath(QStringLiteral("ran"));
  // The folder as it might arrive in an archive: its configuration names a
  // command that git runs whenever it looks at the work tree.
  QFile config(f.Folder() + QStringLiteral("/.git/config"));
  QVERIFY(config.open(QIODevice::Append));
  config.write(QStringLiteral("[core]\n\tfsmonitor = \"touch '%1'\"\n").arg(marker).toUtf8());
  config.close();
  // It is a real threat: git itself runs it.
  QVERIFY(f.RunGit(f.Folder(), {QStringLiteral("status"), QStringLiteral("--short")}).status >= 0);
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
  QVERIFY(QFile::remove(marker));
  const QString head = f.Git(f.Folder(), {"rev-parse", "HEAD"});

  f.Start();
  QCOMPARE(f.WaitForTheEnd(),
           QStringLiteral("固件仓库的配置含有不允许的设置（core.fsmonitor），未获取最新固件"));
  QTest::qWait(200);
  QVERIFY(!QFile::exists(marker));
  QCOMPARE(f.Git(f.Folder(), {"rev-parse", "HEAD"}), head);
  QCOMPARE(f.Items(), QStringList{QStringLiteral("a.hex")});
}

void FetchTest::userConfigurationRunsNothingEither() {
  Fixture f;
  f.CloneIntoFolder();
  f.Commit(f.upstream, QStringLiteral("b.hex"), 2);
  // The user's own configuration names a monitor and a hook that the pull
  // would run; the fetch switches both off for its run.
  const QString monitor = f.root.filePath(QStringLiteral("monitor-ran"));
  const QString hooked = f.root.filePath(QStringLiteral("hook-ran"));
  const QString hooks = f.root.filePath(QStringLiteral("hooks"));
  QVERIFY(QDir().mkpath(hooks));
  QFile hook(hooks + QStringLiteral("/post-merge"));
  QVERIFY(hook.open(QIODevice::WriteOnly));
  hook.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(hooked).toUtf8());
  hook.close();
  QVERIFY(hook.setPermissions(hook.permissions() | QFileDevice::ExeUser));
  const QString global = f.root.filePath(QStringLiteral("gitconfig"));
  QFile g(global);
  QVERIFY(g.open(QIODevice::WriteOnly));
  g.write(QStringLiteral("[core]\n\tfsmonitor = \"touch '%1'\"\n\thooksPath = %2\n").arg(monitor, hooks).toUtf8());
  g.close();
  qputenv("GIT_CONFIG_GLOBAL", global.toUtf8());
  f.Start();
  const QString end = f.WaitForTheEnd();
  qunsetenv("GIT_CONFIG_GLOBAL");
  QCOMPARE(end, kUpdated);
  QCOMPARE(f.Items(), (QStringList{QStringLiteral("a.hex"), QStringLiteral("b.hex")}));
  QVERIFY(!QFile::exists(monitor));
  QVERIFY(!QFile::exists(hooked));
}

void FetchTest::plainFolderInsideTheUsersRepositoryLeavesItAlone() {
  Fixture f;
  // The user's own work tree is a clone that is behind its upstream; the
  // firmware folder is a plain folder inside it.
  QVERIFY(QDir(f.work).removeRecursively());
  f.Git(f.root.path(), {"clone", "-q", f.upstream, f.work});
  f.Commit(f.upstream, QStringLiteral("b.hex"), 2);
  QVERIFY(QDir().mkpath(f.Folder()));
  QFile hex(f.Folder() + QStringLiteral("/fw.hex"));
  QVERIFY(hex.open(QIODevice::WriteOnly));
  hex.write(Hex(3));
  hex.close();
  const QString head = f.Git(f.work, {"rev-parse", "HEAD"});

  f.Start();
  const QStringList refused{QStringLiteral("正在获取最新固件......"),
                            QStringLiteral("固件文件夹不是git仓库，未获取最新固件")};
  QCOMPARE(f.Log().mid(1, 2), refused);
  QTest::qWait(300);
  QCOMPARE(f.launcher.running(), std::size_t(0));
  QCOMPARE(f.Git(f.work, {"rev-parse", "HEAD"}), head);
  QVERIFY(!QFile::exists(f.work + QStringLiteral("/b.hex")));
}

void FetchTest::failuresSayWhy() {
  {
    // Both sides went on: not a fast-forward.
    Fixture f;
    f.CloneIntoFolder();
    f.Commit(f.upstream, QStringLiteral("b.hex"), 2);
    f.Commit(f.Folder(), QStringLiteral("c.hex"), 4);
    f.Start();
    const QString end = f.WaitForTheEnd();
    QVERIFY2(end.startsWith(kFailedHead + QStringLiteral("不能快进")), qPrintable(end));
    QCOMPARE(f.Items(), (QStringList{QStringLiteral("a.hex"), QStringLiteral("c.hex")}));
  }
  {
    // The remote is gone (as when the network is).
    Fixture f;
    f.CloneIntoFolder();
    QVERIFY(QDir(f.upstream).removeRecursively());
    f.Start();
    const QString end = f.WaitForTheEnd();
    QVERIFY2(end.startsWith(kFailedHead + QStringLiteral("无法连接远程仓库")), qPrintable(end));
  }
}

QTEST_MAIN(FetchTest)
#include "fetch_test.moc"
