// The QProcess launcher, with real processes: arguments arrive unchanged, the
// extra environment is set, the standard streams are /dev/null, and the
// caller does not wait.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/qt_process_launcher.h"

using kyt::QtProcessLauncher;

class ProcessLauncherTest : public QObject {
  Q_OBJECT

 private slots:
  void startsWithoutAShellWithNullStreamsAndTheEnvironment();
  void missingProgramIsReported();
};

void ProcessLauncherTest::startsWithoutAShellWithNullStreamsAndTheEnvironment() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString report = dir.filePath(QStringLiteral("report"));
  // The probe writes what it received, then renames the file, so the report
  // appears complete or not at all. `$1` is an argument that a shell would
  // expand if one came between the launcher and the program.
  const std::string probe =
      "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2);"
      "printf '%s\\n' \"$1\" \"$KYT_PROBE\" \"$GIT_TERMINAL_PROMPT\" \"$i\" \"$o\" \"$e\""
      " > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"";
  const std::string tricky = "a b $(echo x) `id` ; 'q' \"d\"";

  QtProcessLauncher launcher;
  QVERIFY(launcher.StartDetached("/bin/sh", {"-c", probe, "probe", tricky, report.toStdString()},
                                 {"KYT_PROBE=value with = sign", "GIT_TERMINAL_PROMPT=0"}));

  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 10000);
  QFile f(report);
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  QCOMPARE(lines, (QStringList{QString::fromStdString(tricky), QStringLiteral("value with = sign"),
                               QStringLiteral("0"), QStringLiteral("/dev/null"),
                               QStringLiteral("/dev/null"), QStringLiteral("/dev/null")}));
}

void ProcessLauncherTest::missingProgramIsReported() {
  QTemporaryDir dir;
  QtProcessLauncher launcher;
  QVERIFY(!launcher.StartDetached(dir.filePath(QStringLiteral("no-such-program")).toStdString(), {}, {}));
}

QTEST_GUILESS_MAIN(ProcessLauncherTest)
#include "process_launcher_test.moc"
