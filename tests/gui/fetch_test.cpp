// The fetch with real git repositories, started by the window: nothing that
// a repository's or the user's configuration names is ever run, only the
// firmware folder's own repository is pulled, and the end is reported with
// the list refreshed when files arrived.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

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
  QString GitFolder() const { return Folder() + QStringLiteral("/.git"); }
  // Every name under the test's folder but the firmware folder, with its
  // kind, size and time of change, links not followed: what the fetch must
  // leave as it found it.
  QStringList Outside() const {
    namespace fs = std::filesystem;
    const fs::path top = root.path().toStdString();
    const fs::path firmware = Folder().toStdString();
    QStringList listing;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      if (p == firmware) {
        it.disable_recursion_pending();
        continue;
      }
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) continue;
      listing << QStringLiteral("%1 %2 %3 %4.%5")
                     .arg(QString::fromStdString(p.lexically_relative(top).string()))
                     .arg(st.st_mode, 0, 8)
                     .arg(st.st_size)
                     .arg(st.st_mtim.tv_sec)
                     .arg(st.st_mtim.tv_nsec, 9, 10, QLatin1Char('0'));
    }
    listing.sort();
    return listing;
  }
  // Writes `text` to `path`.
  static void WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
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
  // Starts the fetch with `global` as the user's own git configuration and
  // waits for its end line; the configuration is the user's again after.
  QString FetchWithUserConfig(const QString& global) {
    qputenv("GIT_CONFIG_GLOBAL", global.toUtf8());
    Start();
    const QString end = WaitForTheEnd();
    qunsetenv("GIT_CONFIG_GLOBAL");
    return end;
  }
  // Writes a user configuration whose filter "tidy" leaves the file `mark`
  // when git runs it; returns the configuration's path.
  QString UserFilterThatLeaves(const QString& mark, bool required) {
    const QString global = root.filePath(QStringLiteral("gitconfig"));
    WriteFile(global, QStringLiteral("[filter \"tidy\"]\n\tsmudge = \"touch '%1'; cat\"\n"
                                     "\tclean = \"touch '%1'; cat\"\n%2")
                          .arg(mark, required ? QStringLiteral("\trequired = true\n") : QString())
                          .toUtf8());
    return global;
  }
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
  void linksOutOfTheGitFolderAreRefused_data();
  void linksOutOfTheGitFolderAreRefused();
  void commondirCannotMoveAnotherRepository();
  void attributesNamingAFilterAreRefused();
  void remoteAddressThatRunsACommandIsRefused();
  void anotherRepositoryNamedInTheEnvironmentIsLeftAlone();
  void noFilterRunsWhateverTheAttributesName_data();
  void noFilterRunsWhateverTheAttributesName();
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
  // The pull wrote nothing outside the firmware folder (the positive case of
  // the listing that the refusals below rely on).
  const QStringList outside = f.Outside();
  QVERIFY(outside.size() > 5);
  const QStringList before = f.Log();
  QMetaObject::invokeMethod(f.dialog->findChild<QObject*>(QStringLiteral("1007")), "click");
  QCOMPARE(f.WaitForTheEnd(), QStringLiteral("获取最新固件完成：已是最新"));
  const QStringList added{QStringLiteral("正在获取最新固件......"), QStringLiteral("获取最新固件完成：已是最新")};
  QCOMPARE(f.Log(), before + added);
  QCOMPARE(f.Outside(), outside);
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
  const QString end = f.FetchWithUserConfig(global);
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

namespace {
const QString kForeignHead = QStringLiteral("固件仓库的.git文件夹含有克隆不会生成的内容（");
const QString kForeignTail = QStringLiteral("），未获取最新固件");
}  // namespace

void FetchTest::linksOutOfTheGitFolderAreRefused_data() {
  QTest::addColumn<QString>("name");  // in .git
  QTest::addColumn<bool>("hard");     // a hard link, not a symbolic one
  QTest::addColumn<QString>("found");
  const QString link = QStringLiteral("是符号链接");
  // The pull writes FETCH_HEAD anew and appends to the logs: a link there
  // writes the file it leads to.
  QTest::newRow("top") << QString("FETCH_HEAD") << false << ".git/FETCH_HEAD" + link;
  QTest::newRow("logs") << QString("logs/HEAD") << false << ".git/logs/HEAD" + link;
  QTest::newRow("logs of a branch") << QString("logs/refs/heads/main") << false << ".git/logs/refs/heads/main" + link;
  QTest::newRow("refs") << QString("refs/remotes/origin/main") << false << ".git/refs/remotes/origin/main" + link;
  QTest::newRow("objects") << QString("objects/info/packs") << false << ".git/objects/info/packs" + link;
  QTest::newRow("info") << QString("info/exclude") << false << ".git/info/exclude" + link;
  QTest::newRow("hooks") << QString("hooks/post-merge") << false << ".git/hooks/post-merge" + link;
  QTest::newRow("index") << QString("index") << false << ".git/index" + link;
  const QString hard = QStringLiteral("是硬链接");
  QTest::newRow("hard FETCH_HEAD") << QString("FETCH_HEAD") << true << ".git/FETCH_HEAD" + hard;
  QTest::newRow("hard logs") << QString("logs/HEAD") << true << ".git/logs/HEAD" + hard;
}

void FetchTest::linksOutOfTheGitFolderAreRefused() {
  QFETCH(QString, name);
  QFETCH(bool, hard);
  QFETCH(QString, found);
  Fixture f;
  f.CloneIntoFolder();
  f.Commit(f.upstream, QStringLiteral("b.hex"), 2);
  // A file of the user's beside the folder, which a link in .git leads to.
  const QString mine = f.root.filePath(QStringLiteral("mine.txt"));
  Fixture::WriteFile(mine, "the user's own\n");
  const QString inGit = f.GitFolder() + '/' + name;
  QFile::remove(inGit);
  QVERIFY(QDir().mkpath(QFileInfo(inGit).path()));
  namespace fs = std::filesystem;
  if (hard) {
    fs::create_hard_link(mine.toStdString(), inGit.toStdString());
  } else {
    QVERIFY(QFile::link(mine, inGit));
  }
  const QString head = f.Git(f.Folder(), {"rev-parse", "HEAD"});
  const QStringList outside = f.Outside();

  f.Start();
  const QString end = f.WaitForTheEnd();
  QTest::qWait(100);
  QCOMPARE(f.launcher.running(), std::size_t(0));
  QCOMPARE(f.Outside(), outside);
  QCOMPARE(QFile(mine).size(), qint64(15));
  QCOMPARE(end, kForeignHead + found + kForeignTail);
  QCOMPARE(f.Git(f.Folder(), {"rev-parse", "HEAD"}), head);
  QCOMPARE(f.Items(), QStringList{QStringLiteral("a.hex")});
}

void FetchTest::commondirCannotMoveAnotherRepository() {
  Fixture f;
  // The user's own work is a clone that is behind its upstream; the window
  // starts in it, and its kyt-firmware came from someone else: a repository
  // whose commondir sends git to the user's.
  QVERIFY(QDir(f.work).removeRecursively());
  f.Git(f.root.path(), {"clone", "-q", f.upstream, f.work});
  f.Commit(f.upstream, QStringLiteral("b.hex"), 2);
  f.CloneIntoFolder();
  Fixture::WriteFile(f.GitFolder() + QStringLiteral("/commondir"), "../../.git\n");
  const QString head = f.Git(f.work, {"rev-parse", "HEAD"});
  const QStringList outside = f.Outside();

  f.Start();
  const QString end = f.WaitForTheEnd();
  QTest::qWait(100);
  QCOMPARE(f.launcher.running(), std::size_t(0));
  QCOMPARE(f.Git(f.work, {"rev-parse", "HEAD"}), head);
  QCOMPARE(f.Outside(), outside);
  QVERIFY(!QFile::exists(f.work + QStringLiteral("/b.hex")));
  QCOMPARE(end, kForeignHead + QStringLiteral(".git/commondir") + kForeignTail);
}

void FetchTest::attributesNamingAFilterAreRefused() {
  Fixture f;
  f.CloneIntoFolder();
  f.Commit(f.upstream, QStringLiteral("b.hex"), 2);
  // The user's own configuration defines a filter; the folder's attributes
  // would have git run it on every firmware file.
  const QString ran = f.root.filePath(QStringLiteral("filter-ran"));
  const QString global = f.UserFilterThatLeaves(ran, false);
  Fixture::WriteFile(f.GitFolder() + QStringLiteral("/info/attributes"), "*.hex filter=tidy\n");
  const QString end = f.FetchWithUserConfig(global);
  QVERIFY(!QFile::exists(ran));
  QCOMPARE(end, kForeignHead + QStringLiteral(".git/info/attributes") + kForeignTail);
  QCOMPARE(f.Items(), QStringList{QStringLiteral("a.hex")});
}

void FetchTest::remoteAddressThatRunsACommandIsRefused() {
  Fixture f;
  f.CloneIntoFolder();
  const QString ran = f.root.filePath(QStringLiteral("ran"));
  f.Git(f.Folder(), {"config", "remote.origin.url", "ext::sh -c touch% " + ran});
  f.Start();
  QCOMPARE(f.WaitForTheEnd(), QStringLiteral("固件仓库的远程地址不是克隆所写的形式（remote.origin.url=ext::sh -c touch% ") +
                                  ran + kForeignTail);
  QVERIFY(!QFile::exists(ran));
}

void FetchTest::anotherRepositoryNamedInTheEnvironmentIsLeftAlone() {
  Fixture f;
  f.CloneIntoFolder();
  f.Commit(f.upstream, QStringLiteral("b.hex"), 2);
  // The window started from a shell that a git hook or alias set up for
  // another repository: its index is named in the environment.
  const QStringList outside = f.Outside();
  qputenv("GIT_INDEX_FILE", f.root.filePath(QStringLiteral("other-index")).toUtf8());
  f.Start();
  const QString end = f.WaitForTheEnd();
  qunsetenv("GIT_INDEX_FILE");
  QCOMPARE(f.Outside(), outside);
  QCOMPARE(end, kUpdated);
  QCOMPARE(f.Items(), (QStringList{QStringLiteral("a.hex"), QStringLiteral("b.hex")}));
}

void FetchTest::noFilterRunsWhateverTheAttributesName_data() {
  QTest::addColumn<bool>("fetched");  // the attributes come with the pull, else they wait in the folder
  QTest::newRow("in the folder") << false;
  QTest::newRow("fetched") << true;
}

void FetchTest::noFilterRunsWhateverTheAttributesName() {
  QFETCH(bool, fetched);
  Fixture f;
  f.CloneIntoFolder();
  // The attributes name a filter that the user's own configuration defines
  // (as git-lfs does: required); git would run it on every firmware file.
  const QByteArray attributes = "*.hex filter=tidy\n";
  if (fetched) {
    Fixture::WriteFile(f.upstream + QStringLiteral("/.gitattributes"), attributes);
    f.Git(f.upstream, {"add", ".gitattributes"});
  } else {
    Fixture::WriteFile(f.Folder() + QStringLiteral("/.gitattributes"), attributes);
  }
  f.Commit(f.upstream, QStringLiteral("b.hex"), 2);
  const QString ran = f.root.filePath(QStringLiteral("filter-ran"));
  const QString end = f.FetchWithUserConfig(f.UserFilterThatLeaves(ran, true));
  QVERIFY(!QFile::exists(ran));
  QCOMPARE(end, kUpdated);
  QCOMPARE(f.Items(), (QStringList{QStringLiteral("a.hex"), QStringLiteral("b.hex")}));
  QFile b(f.Folder() + QStringLiteral("/b.hex"));
  QVERIFY(b.open(QIODevice::ReadOnly));
  QCOMPARE(b.readAll(), Hex(2));
}

QTEST_MAIN(FetchTest)
#include "fetch_test.moc"
