#include "app/qt_process_launcher.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kyt {

bool QtProcessLauncher::StartDetached(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment) {
  QProcess process;
  process.setProgram(QString::fromStdString(program));
  QStringList arguments;
  arguments.reserve(static_cast<qsizetype>(args.size()));
  for (const std::string& a : args) arguments.append(QString::fromStdString(a));
  process.setArguments(arguments);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const std::string& entry : environment) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    env.insert(QString::fromStdString(entry.substr(0, eq)),
               QString::fromStdString(entry.substr(eq + 1)));
  }
  process.setProcessEnvironment(env);

  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  return process.startDetached();
}

}  // namespace kyt
