/*
 * Writes two log files in one per-user folder: a start-up trace, and a runtime log fed by a Qt
 * message handler. The trace opens its file for each line and needs no set-up, so it works before
 * ensureInstalled() has run. The runtime log keeps its file open in one process-wide state, whose
 * mutex guards the file and its path. The handler passes each message on to the one installed
 * before it and then appends it to the file.
 */
#include "runtime_log.h"
#include "services/subsystem_log.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <memory>

namespace tarlix {
namespace {

struct RuntimeLogState {
  QMutex mutex;
  std::unique_ptr<QFile> file;
  QString path;
  QtMessageHandler previous = nullptr;
  bool previousKnown = false;
  bool handlerInstalled = false;
};

RuntimeLogState& state() {
  static RuntimeLogState s;
  return s;
}

void appendLine(QFile& file, const QString& text) {
  const QByteArray line = (formatLogTimestamp(QDateTime::currentDateTime()) + u' ' + text + u'\n').toUtf8();
  file.write(line);
  // Flushed line by line, so lines already written are not lost in QFile's buffer if the process
  // dies.
  file.flush();
}

void runtimeLogHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  RuntimeLogState& s = state();
  // Called before the lock and the checks, so the earlier handler also gets empty messages and
  // those that arrive while no file is open.
  if (s.previous) s.previous(type, context, message);
  if (message.isEmpty()) return;
  QMutexLocker lock(&s.mutex);
  if (s.file && s.file->isOpen()) appendLine(*s.file, message);
}

}  // namespace

QString logDirectory() {
#ifdef Q_OS_WIN
  QString base = qEnvironmentVariable("LOCALAPPDATA");
  // An unset or blank variable falls back to the temporary folder.
  if (base.trimmed().isEmpty()) base = QDir::tempPath();
  return QDir::toNativeSeparators(QDir::cleanPath(base + QStringLiteral("/TarlixVPN/logs")));
#else
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative path is ignored as well. With the variable unset and the home folder /home/u, the
  // result is /home/u/.local/state/TarlixVPN/logs.
  if (base.trimmed().isEmpty() || !QDir::isAbsolutePath(base)) {
    const QString home = QDir::homePath();
    base = home.isEmpty() ? QDir::tempPath() : home + QStringLiteral("/.local/state");
  }
  return QDir::cleanPath(base + QStringLiteral("/TarlixVPN/logs"));
#endif
}

QString formatLogTimestamp(const QDateTime& time) {
  // QDateTime keeps milliseconds only, so the microsecond part is always zero
  // and never written.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

void writeStartupTrace(const QString& text) {
  const QString dir = logDirectory();
  // mkpath() also succeeds when the folder exists. A failure here or in open() drops the line
  // silently, so tracing cannot stop the start.
  if (!QDir().mkpath(dir)) return;
  QFile file(QDir(dir).filePath(QStringLiteral("startup-trace.log")));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  appendLine(file, text);
}

void WindowsRuntimeLog::ensureInstalled() {
  RuntimeLogState& s = state();
  {
    // The block releases the mutex before the code below logs: the handler and isInstalled() lock
    // the same mutex, which is not recursive.
    QMutexLocker lock(&s.mutex);
    // Once the file is open, further calls change nothing; after a failed open, the next call
    // tries again.
    if (s.file && s.file->isOpen()) return;
    const QString dir = logDirectory();
    if (QDir().mkpath(dir)) {
      auto file = std::make_unique<QFile>(QDir(dir).filePath(QStringLiteral("runtime-debug.log")));
      if (file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        s.path = QDir::toNativeSeparators(file->fileName());
        s.file = std::move(file);
      }
    }
  }
  if (!s.handlerInstalled) {
    // Installed even when no file could be opened; messages then just pass through to the earlier
    // handler.
    QtMessageHandler old = qInstallMessageHandler(runtimeLogHandler);
    if (!s.previousKnown) {
      s.previous = old;
      s.previousKnown = true;
    }
    s.handlerInstalled = true;
  }
  if (isInstalled()) {
    qCDebug(lcApp).noquote() << QStringLiteral("[WindowsRuntimeLog] file=") + filePath();
  } else {
    qCDebug(lcApp).noquote() << QStringLiteral("[WindowsRuntimeLog] log file unavailable in ") + logDirectory();
  }
}

bool WindowsRuntimeLog::isInstalled() {
  RuntimeLogState& s = state();
  QMutexLocker lock(&s.mutex);
  return s.file && s.file->isOpen();
}

QString WindowsRuntimeLog::filePath() {
  RuntimeLogState& s = state();
  QMutexLocker lock(&s.mutex);
  // Returns a copy made under the lock, empty while no file is open.
  return (s.file && s.file->isOpen()) ? s.path : QString();
}

void WindowsRuntimeLog::uninstall() {
  RuntimeLogState& s = state();
  if (s.handlerInstalled) {
    // The earlier handler is put back before the file is closed. A message still inside this
    // handler finds either an open file or none, since both sides take the mutex.
    qInstallMessageHandler(s.previous);
    s.handlerInstalled = false;
    // Reset so that a later ensureInstalled() records whichever handler is current then.
    s.previousKnown = false;
    s.previous = nullptr;
  }
  QMutexLocker lock(&s.mutex);
  s.file.reset();
  s.path.clear();
}

}  // namespace tarlix
