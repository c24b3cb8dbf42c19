#include "app/qt_process_launcher.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>

#include "platform/process.h"

namespace kyt {
namespace {

// Most bytes kept of each output stream; the rest is read and dropped.
constexpr qsizetype kOutputKept = 64 * 1024;

// With 65,000 bytes kept, 536 more fit and the rest of `more` is dropped.
void Keep(std::string& kept, const QByteArray& more) {
  const qsizetype room = kOutputKept - static_cast<qsizetype>(kept.size());
  if (room > 0) kept.append(more.constData(), static_cast<std::size_t>(std::min(room, more.size())));
}

}  // namespace

QtProcessLauncher::QtProcessLauncher() = default;

QtProcessLauncher::~QtProcessLauncher() {
  for (QProcess* process : running_) {
    // First of all, since waitForFinished would otherwise emit finished, and Finish would change
    // running_ during this loop and call `done`.
    process->disconnect();
    // git removes its lock files when asked to end, so the folder is left
    // usable for the next fetch.
    process->terminate();
    // Waits up to three seconds for each process in turn, so two that hang take six.
    if (!process->waitForFinished(3000)) process->kill();
    delete process;
  }
}

void QtProcessLauncher::Start(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment, Done done) {
  auto* process = new QProcess;
  process->setProgram(QString::fromStdString(program));
  QStringList arguments;
  arguments.reserve(static_cast<qsizetype>(args.size()));
  for (const std::string& a : args) arguments.append(QString::fromStdString(a));
  process->setArguments(arguments);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const std::string& entry : environment) {
    const auto eq = entry.find('=');
    if (eq == 0) continue;
    if (eq == std::string::npos) {
      env.remove(QString::fromStdString(entry));
      continue;
    }
    env.insert(QString::fromStdString(entry.substr(0, eq)), QString::fromStdString(entry.substr(eq + 1)));
  }
  process->setProcessEnvironment(env);
  process->setStandardInputFile(QProcess::nullDevice());
  // A session of its own: no terminal to prompt on, and a Ctrl-C meant for
  // this program does not cut the fetch short.
  process->setChildProcessModifier([] { platform::StartOwnSession(); });

  auto outcome = std::make_shared<ProcessOutcome>();
  QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                   [process, outcome] { Keep(outcome->output, process->readAllStandardOutput()); });
  QObject::connect(process, &QProcess::readyReadStandardError, process,
                   [process, outcome] { Keep(outcome->errorOutput, process->readAllStandardError()); });
  QObject::connect(process, &QProcess::finished, process,
                   [this, process, outcome, done](int exitCode, QProcess::ExitStatus status) {
                     Keep(outcome->output, process->readAllStandardOutput());
                     Keep(outcome->errorOutput, process->readAllStandardError());
                     outcome->started = true;
                     outcome->exited = status == QProcess::NormalExit;
                     outcome->exitCode = outcome->exited ? exitCode : -1;
                     if (!outcome->exited) outcome->error = "crashed or killed";
                     Finish(process, *outcome, done);
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [this, process, outcome, done](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     outcome->started = false;
                     outcome->error = process->errorString().toStdString();
                     Finish(process, *outcome, done);
                   });
  running_.push_back(process);
  process->start();
}

void QtProcessLauncher::Finish(QProcess* process, ProcessOutcome outcome, Done done) {
  const auto it = std::find(running_.begin(), running_.end(), process);
  if (it == running_.end()) return;  // reported already
  running_.erase(it);
  process->disconnect();
  // Finish runs inside a signal of this very process, so it cannot be deleted right here.
  process->deleteLater();
  // Comes last, when running() no longer counts this process; an empty callback is allowed.
  if (done) done(outcome);
}

}  // namespace kyt
