/*
 * Produces device ids in lower case, with a platform prefix on those taken from the machine.
 * loadStableDeviceId picks its source at compile time, the registry on Windows and a file
 * elsewhere, and gives nothing when that source has no id. loadWindowsMachineGuid gets the same
 * form of id from a program's output, which parseWindowsMachineGuid takes apart.
 * makeRandomDeviceId stands apart: it has no prefix and gives a new value on each call.
 */
#include "services/device_id_io.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <QCoro/QCoroProcess>

#ifdef Q_OS_WIN
#include "services/machine_guid.h"
#endif

namespace tarlix {

std::optional<QString> parseWindowsMachineGuid(int exitCode, const QByteArray& standardOutput,
                                               const QByteArray& standardError) {
  if (exitCode != 0) return std::nullopt;
  // The added line break keeps the end of the output from running into the first error line.
  const QString joined =
      QString::fromLocal8Bit(standardOutput) + QLatin1Char('\n') + QString::fromLocal8Bit(standardError);
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  for (const QString& line : joined.split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (!trimmed.toLower().startsWith(QLatin1String("machineguid"))) continue;
    // "MachineGuid REG_SZ AB-12" splits into three parts and gives "windows:ab-12". The first line
    // with that name decides: if it has fewer parts, later lines are not tried.
    const QStringList parts = trimmed.split(blanks, Qt::SkipEmptyParts);
    if (parts.size() < 3) return std::nullopt;
    const QString guid = parts.mid(2).join(QString()).trimmed().toLower();
    if (guid.isEmpty()) return std::nullopt;
    return QStringLiteral("windows:") + guid;
  }
  return std::nullopt;
}

std::optional<QString> readLinuxMachineId(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // A machine id is 33 bytes; anything far larger is not one.
  const QString id = QString::fromUtf8(file.read(4096)).trimmed().toLower();
  if (id.isEmpty()) return std::nullopt;
  return QStringLiteral("linux:") + id;
}

QCoro::Task<std::optional<QString>> loadWindowsMachineGuid(MachineGuidQuery query) {
  try {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setProgram(query.program);
    process.setArguments(query.arguments);
    // With the null device as input, the program cannot sit waiting for someone to type.
    process.setStandardInputFile(QProcess::nullDevice());
    // Starting is checked at once: a program that cannot be started must not
    // hold the caller for the whole start time-out.
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(5000)) co_return std::nullopt;
    // The coroutine is suspended during this wait, so the caller's event loop keeps running,
    // unlike in the start check above.
    if (!co_await qCoro(process).waitForFinished(query.timeout)) {
      process.kill();
      // The short wait lets the killed program end before the QProcess is destroyed.
      process.waitForFinished(1000);
      co_return std::nullopt;
    }
    // The exit code means nothing after a crash, so the exit status is checked before the code is
    // used.
    if (process.exitStatus() != QProcess::NormalExit) co_return std::nullopt;
    co_return parseWindowsMachineGuid(process.exitCode(), process.readAllStandardOutput(),
                                      process.readAllStandardError());
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<QString>> loadStableDeviceId() {
#ifdef Q_OS_WIN
  // Straight from the registry; no "reg" program is started.
  const std::optional<std::wstring> guid = machine::readWindowsMachineGuid();
  if (!guid) co_return std::nullopt;
  const QString text = QString::fromStdWString(*guid).trimmed().toLower();
  if (text.isEmpty()) co_return std::nullopt;
  co_return QStringLiteral("windows:") + text;
#else
  co_return readLinuxMachineId();
#endif
}

QString makeRandomDeviceId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

}  // namespace tarlix
