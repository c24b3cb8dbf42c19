// The QProcess launcher, with real processes: arguments arrive unchanged, the
// extra environment is set (or a variable left out), standard input is
// /dev/null, there is no terminal, and the caller learns how the program
// ended without waiting.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "app/qt_process_launcher.h"

using kyt::ProcessOutcome;
using kyt::QtProcessLauncher;

class ProcessLauncherTest : public QObject {
  Q_OBJECT

 private slots:
  void startsWithoutAShellAndReportsItsEnd();
  void missingProgramIsReported();
  void programStillRunningAtTheEndIsAskedToEnd();
};

void ProcessLauncherTest::startsWithoutAShellAndReportsItsEnd() {
  // `$1` is an argument that a shell would expand if one came between the
  // launcher and the program.
  const std::string probe =
      "printf '%s\\n' \"$1\" \"$KYT_PROBE\" \"$GIT_TERMINAL_PROMPT\" \"${KYT_GONE-unset}\" "
      "\"$(readlink /proc/$$/fd/0)\";"
      "if (: < /dev/tty) 2>/dev/null; then echo tty; else echo no-tty; fi;"
      "echo to-stderr >&2; exit 3";
  const std::string tricky = "a b $(echo x) `id` ; 'q' \"d\"";

  // Inherited, and left out by naming it alone.
  qputenv("KYT_GONE", "inherited");
  QtProcessLauncher launcher;
  std::optional<ProcessOutcome> outcome;
  launcher.Start("/bin/sh", {"-c", probe, "probe", tricky},
                 {"KYT_PROBE=value with = sign", "GIT_TERMINAL_PROMPT=0", "KYT_GONE"},
                 [&](const ProcessOutcome& o) { outcome = o; });
  QVERIFY(!outcome);  // not waited for
  QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
  QVERIFY(outcome->started);
  QVERIFY(outcome->exited);
  QCOMPARE(outcome->exitCode, 3);
  QCOMPARE(QString::fromStdString(outcome->output),
           QString::fromStdString(tricky) + QStringLiteral("\nvalue with = sign\n0\nunset\n/dev/null\nno-tty\n"));
  QCOMPARE(outcome->errorOutput, std::string("to-stderr\n"));
  QCOMPARE(launcher.running(), std::size_t(0));
}

void ProcessLauncherTest::missingProgramIsReported() {
  QTemporaryDir dir;
  QtProcessLauncher launcher;
  std::optional<ProcessOutcome> outcome;
  launcher.Start(dir.filePath(QStringLiteral("no-such-program")).toStdString(), {}, {},
                 [&](const ProcessOutcome& o) { outcome = o; });
  QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
  QVERIFY(!outcome->started);
  QVERIFY(!outcome->error.empty());
}

void ProcessLauncherTest::programStillRunningAtTheEndIsAskedToEnd() {
  QTemporaryDir dir;
  const QString marker = dir.filePath(QStringLiteral("terminated"));
  bool reported = false;
  {
    QtProcessLauncher launcher;
    // Leaves a mark when asked to end, as git removes its locks.
    launcher.Start("/bin/sh",
                   {"-c", "trap 'touch \"$1\"; exit 143' TERM; while :; do sleep 0.05; done", "probe",
                    marker.toStdString()},
                   {}, [&](const ProcessOutcome&) { reported = true; });
    QTest::qWait(300);
    QCOMPARE(launcher.running(), std::size_t(1));
  }
  QVERIFY(QFile::exists(marker));
  QTest::qWait(50);
  QVERIFY(!reported);
}

QTEST_GUILESS_MAIN(ProcessLauncherTest)
#include "process_launcher_test.moc"
