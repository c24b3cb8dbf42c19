#include "serial/linux/demo_device.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace kyt {

DemoDevice::~DemoDevice() {
  if (process_ && process_->state() != QProcess::NotRunning) {
    process_->terminate();
    if (!process_->waitForFinished(2000)) process_->kill();
  }
}

std::string DemoDevice::FindDevsim() {
  const QByteArray env = qgetenv("KYT_DEVSIM");
  if (!env.isEmpty()) return env.toStdString();
  const QString dir = QCoreApplication::applicationDirPath();
  for (const QString& candidate : {dir + "/kyt-devsim", dir + "/../devsim/kyt-devsim"}) {
    const QFileInfo info(candidate);
    if (info.isFile() && info.isExecutable()) return info.canonicalFilePath().toStdString();
  }
  return QStandardPaths::findExecutable("kyt-devsim").toStdString();
}

int DemoDevice::WaitForExit(int ms) {
  if (!process_) return -1;
  // waitForFinished() is false for a process that already ended.
  if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(ms)) return -1;
  return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

bool DemoDevice::Start(std::string* error, const QStringList& extraArgs) {
  const std::string program = FindDevsim();
  if (program.empty()) {
    *error = "kyt-devsim not found (set KYT_DEVSIM to its path)";
    return false;
  }
  process_ = std::make_unique<QProcess>();
  // The emulated device lives no longer than this program, however it ends:
  // the kernel stops it when its parent dies (a kill, a crash), and the
  // destructor when this program ends in order.
  const pid_t parent = ::getpid();
  process_->setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Its own process group: Ctrl-C on the terminal is for this program,
    // which decides how its device ends (a station lets upgrades finish).
    ::setpgid(0, 0);
    // The parent may have died before the line above took effect.
    if (::getppid() != parent) ::_exit(1);
  });
  // Its summary at exit would only repeat what the window shows.
  process_->setStandardErrorFile(QProcess::nullDevice());
  process_->start(QString::fromStdString(program),
                  QStringList{"--count", "0", "--idle-timeout", "0", "--quiet"} + extraArgs);
  if (!process_->waitForStarted(5000)) {
    *error = "cannot start " + program + ": " + process_->errorString().toStdString();
    return false;
  }
  // The first line it prints is its terminal.
  while (!process_->canReadLine()) {
    if (!process_->waitForReadyRead(5000)) {
      *error = program + " did not report its terminal";
      return false;
    }
  }
  portName_ = QString::fromUtf8(process_->readLine()).trimmed().toStdString();
  if (!IsValidPortName(portName_)) {
    *error = program + " reported an unusable terminal: " + portName_;
    return false;
  }
  return true;
}

std::vector<PortPair> DemoPortSource::ListPorts() {
  std::vector<PortPair> ports;
  if (!device_.portName().empty()) ports.push_back({"kyt-devsim/ttyACM0", device_.portName()});
  for (PortPair& p : system_.ListPorts()) ports.push_back(std::move(p));
  return ports;
}

}  // namespace kyt
