/*
 * Runs sing-box as a child process on a configuration file in a fresh temporary folder and turns
 * its two output streams into log lines. start() launches it and waits out a survival window; only
 * then does watched_ name the process, so early exits surface as exceptions from start() and later
 * ones as the exitedUnexpectedly signal. stop() clears process_ first, which keeps its own kill
 * from counting as unexpected. Both let go of a process through release(), which delays deletion
 * until pumpOutput has delivered the remaining output. The coroutines check for a destroyed engine
 * after waiting, before they touch members again.
 */
#include "services/windows_vpn_engine.h"
#include "services/subsystem_log.h"

#include "services/engine_log_history.h"

#include "services/process_waits.h"
#include "services/windows_killswitch.h"
#include "services/windows_singbox_config.h"
#include "services/windows_split_tunneling_profile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tarlix {

namespace {

const QString kEngineLog = QStringLiteral("[WindowsVpnEngine] ");

// Bytes handled per turn of the event loop; the rest waits for the next
// turn so that a chatty engine never holds the UI thread for long.
constexpr qint64 kOutputChunk = 16 * 1024;

}  // namespace

// message_ is declared before what_ in the class, so it is already set when toString() reads it
// here. what_ keeps the bytes alive that what() points to.
SingboxEngineException::SingboxEngineException(QString message)
    : message_(std::move(message)), what_(toString().toStdString()) {}

QString SingboxEngineException::toString() const {
  return QStringLiteral("SingboxEngineException(") + message_ + QStringLiteral(")");
}

QStringList WindowsVpnEngine::defaultProgramCandidates(const QString& hostDir) {
  QStringList candidates;
#ifdef Q_OS_WIN
  if (!hostDir.isEmpty()) candidates << QDir(hostDir).filePath(QStringLiteral("sing-box.exe"));
#else
  if (!hostDir.isEmpty()) candidates << QDir(hostDir).filePath(QStringLiteral("sing-box"));
  candidates << QStringLiteral("/usr/bin/sing-box") << QStringLiteral("/usr/local/bin/sing-box");
#endif
  return candidates;
}

QString WindowsVpnEngine::defaultProgramLabel() {
#ifdef Q_OS_WIN
  return QStringLiteral("sing-box.exe");
#else
  return QStringLiteral("sing-box");
#endif
}

WindowsVpnEngine::WindowsVpnEngine(QObject* parent) : WindowsVpnEngine(Options{}, parent) {}

WindowsVpnEngine::WindowsVpnEngine(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

// Blocks for up to a second after the kill, so that the engine has normally let go of its working
// folder before removeTempDir() deletes it. Disconnecting first keeps the exit from calling back
// into a half-destroyed object.
WindowsVpnEngine::~WindowsVpnEngine() {
  outputs_.clear();
  if (process_) {
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(1000);
    }
  }
  removeTempDir();
}

namespace {
EngineLogHistory* globalHistory = nullptr;
}  // namespace

EngineLogStream* WindowsVpnEngine::globalLogStream() {
  // Both live for the whole process; the history keeps the newest lines
  // from the first one on.
  static EngineLogStream* stream = [] {
    auto* created = new EngineLogStream();
    // Created together with the stream, before a line can be emitted on it, and owned by it as its
    // parent.
    globalHistory = new EngineLogHistory(created, EngineLogHistory::kDefaultCapacity, created);
    return created;
  }();
  return stream;
}

EngineLogHistory* WindowsVpnEngine::globalLogHistory() {
  // Called for its side effect: globalHistory stays null until the stream's initializer has run.
  globalLogStream();
  return globalHistory;
}

QString WindowsVpnEngine::resolveProgram() const {
  const QStringList candidates = options_.programCandidates.isEmpty()
                                     ? defaultProgramCandidates(QCoreApplication::applicationDirPath())
                                     : options_.programCandidates;
  for (const QString& candidate : candidates) {
    const QFileInfo info(candidate);
    // Only absolute paths: a bare name would be looked up on the search path.
    if (info.isAbsolute() && info.isFile()) return info.absoluteFilePath();
  }
  return {};
}

void WindowsVpnEngine::forwardLine(const QString& line) {
  emit logStream_.line(line);
  emit globalLogStream()->line(line);
}

// Connects one process to its output state. Qt calls the slots of a signal in the order they were
// connected, so the finished handler that sets `ended` runs before onProcessFinished, which may
// release the process.
void WindowsVpnEngine::attachOutput(QProcess* process) {
  auto output = std::make_shared<ProcessOutput>();
  outputs_.insert(process, output);
  connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { pumpOutput(process); });
  connect(process, &QProcess::readyReadStandardError, this, [this, process] { pumpOutput(process); });
  connect(process, &QProcess::finished, this, [this, process, output] {
    output->ended = true;
    pumpOutput(process);
  });
  // A process that never started sends no finished signal.
  connect(process, &QProcess::errorOccurred, this, [this, process, output](QProcess::ProcessError error) {
    // Other errors, such as a crash, are followed by finished, which does this work then.
    if (error != QProcess::FailedToStart) return;
    output->ended = true;
    pumpOutput(process);
  });
  connect(process, &QProcess::finished, this, [this, process] { onProcessFinished(process); });
}

// Reads at most one chunk per stream, then yields to the event loop. With 40 KB waiting on
// standard output it takes three turns: 16, 16 and 8 KB. Only when both streams are empty and the
// process has ended are the splitters flushed and a requested deletion carried out.
void WindowsVpnEngine::pumpOutput(QProcess* process) {
  const auto output = outputs_.value(process);
  // The pointer serves only as a lookup key until this check has passed, so a timer that fires
  // after the process was released returns without touching the object.
  if (!output || output->drained) return;
  const auto sink = [this](const QString& line) { forwardLine(line); };
  const QProcess::ProcessChannel previous = process->readChannel();
  process->setReadChannel(QProcess::StandardOutput);
  output->standardOutput.feed(process->read(kOutputChunk), sink);
  const bool moreOutput = process->bytesAvailable() > 0;
  process->setReadChannel(QProcess::StandardError);
  output->standardError.feed(process->read(kOutputChunk), sink);
  const bool moreError = process->bytesAvailable() > 0;
  process->setReadChannel(previous);

  if (moreOutput || moreError) {
    // Allows one pending timer per process, however many ready signals arrive in the meantime.
    if (!output->pumpScheduled) {
      output->pumpScheduled = true;
      QTimer::singleShot(0, this, [this, process, output] {
        output->pumpScheduled = false;
        pumpOutput(process);
      });
    }
    return;
  }
  // Still running: an unfinished line stays in its splitter until more bytes arrive.
  if (!output->ended) return;
  // Everything read: the last line without line end, then the object may go.
  output->standardOutput.finish(sink);
  output->standardError.finish(sink);
  output->drained = true;
  if (output->releaseRequested) {
    outputs_.remove(process);
    process->deleteLater();
  }
}

void WindowsVpnEngine::onProcessFinished(QProcess* process) {
  // An exit inside the survival window is left to start(), because watched_ is not set yet; one
  // caused by stop() is ignored because process_ is already cleared.
  if (process != process_ || process != watched_ || stopping_) return;
  const int code = processExitCode(process);
  qCDebug(lcEngine).noquote() << kEngineLog + QStringLiteral("sing-box exited unexpectedly (code=") + QString::number(code) +
                            QStringLiteral(")");
  // Cleared before the signal, so that a listener already sees an engine without a process and may
  // start it again. The configuration folder stays until the next start, stop or destruction.
  process_ = nullptr;
  watched_ = nullptr;
  release(process);
  emit exitedUnexpectedly(code);
}

// The caller must have dropped its own hold on the process. If output is still due, this only
// records the request, and pumpOutput deletes the object once everything is delivered; a process
// that still runs gets there through its finished signal.
void WindowsVpnEngine::release(QProcess* process) {
  if (!process) return;
  // An ended process goes once its last output has been delivered.
  const auto output = outputs_.value(process);
  // The process may be seen as ended before its finished handler has run; without this mark the
  // pump would not flush the last line.
  if (output && !output->drained && process->state() == QProcess::NotRunning && !output->ended) {
    output->ended = true;
  }
  if (!output || output->drained) {
    outputs_.remove(process);
    process->deleteLater();
    return;
  }
  output->releaseRequested = true;
  if (process->state() == QProcess::NotRunning) pumpOutput(process);
}

void WindowsVpnEngine::removeTempDir() {
  if (tempDir_.isEmpty()) return;
  QDir(tempDir_).removeRecursively();
  tempDir_.clear();
}

QString WindowsVpnEngine::pickProgram() const {
  QString program = resolveProgram();
  if (!program.isEmpty()) return program;
  // Nothing installed: try the preferred place anyway so that the failure
  // carries the system's own error text.
  const QStringList candidates = options_.programCandidates.isEmpty()
                                     ? defaultProgramCandidates(QCoreApplication::applicationDirPath())
                                     : options_.programCandidates;
  for (const QString& candidate : candidates) {
    if (QFileInfo(candidate).isAbsolute()) return candidate;
  }
  return {};
}

QString WindowsVpnEngine::writeConfigFile(const QString& configText) {
  // An earlier folder left by an engine that died on its own goes now.
  removeTempDir();
  const QString root = options_.temporaryRoot.isEmpty() ? QDir::tempPath() : options_.temporaryRoot;
  QTemporaryDir dir(QDir(root).filePath(QStringLiteral("tarlix-vpn-XXXXXX")));
  // The folder must outlive this local object; from here on tempDir_ records it and
  // removeTempDir() deletes it.
  dir.setAutoRemove(false);
  if (!dir.isValid()) {
    throw EngineFileError(QStringLiteral("Cannot create temporary directory in ") + root + QStringLiteral(": ") +
                          dir.errorString());
  }
  // Set before the file is written, so that the failure path below can remove the folder.
  tempDir_ = dir.path();
  const QString configPath = QDir::toNativeSeparators(QDir(tempDir_).filePath(QStringLiteral("config.json")));
  QFile file(configPath);
  const QByteArray bytes = configText.toUtf8();
  bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  ok = ok && file.write(bytes) == bytes.size();
  ok = ok && file.flush();
  if (!ok) {
    // Taken before close(), which resets the file's error state. Closing comes before the removal
    // because Windows does not delete an open file.
    const QString error = file.errorString();
    file.close();
    removeTempDir();
    throw EngineFileError(QStringLiteral("Cannot write ") + configPath + QStringLiteral(": ") + error);
  }
  return configPath;
}

QCoro::Task<void> WindowsVpnEngine::start(QString configText) {
  QPointer<WindowsVpnEngine> self(this);

  // 1. An engine that still runs stays; an ended one is forgotten.
  if (process_) {
    // The running engine keeps its old configuration; `configText` is not applied.
    if (process_->state() != QProcess::NotRunning) co_return;
    QProcess* old = process_;
    process_ = nullptr;
    watched_ = nullptr;
    release(old);
  }

  // 2. The program, from the trusted places only, and the configuration
  // file in a fresh folder.
  const QString label = options_.programLabel;
  const QString program = pickProgram();
  const QString configPath = writeConfigFile(configText);
  // Remembered so that the cleanup after a wait removes only this start's folder, not one that a
  // later start has put in tempDir_.
  const QString myDir = tempDir_;

  // 4. Start it directly, no shell.
  if (program.isEmpty()) {
    removeTempDir();
    throw SingboxEngineException(QStringLiteral("Не удалось запустить ") + label +
                                 QStringLiteral(": no engine program is configured"));
  }
  auto* process = new QProcess(this);
  process->setProgram(program);
  process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), configPath});
  process->setWorkingDirectory(myDir);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  attachOutput(process);
  // Held before the launch, so that a stop() during the waits below can find the process. watched_
  // stays empty until the process has survived.
  process_ = process;
  watched_ = nullptr;
  process->start();

  const bool started = co_await ProcessStartedAwaiter(process);
  if (!self) co_return;
  if (!started) {
    const QString error = process->errorString();
    if (process_ == process) process_ = nullptr;
    release(process);
    if (tempDir_ == myDir) removeTempDir();
    throw SingboxEngineException(QStringLiteral("Не удалось запустить ") + label + QStringLiteral(": ") + error);
  }

  // 5. Output lines flow through attachOutput.

  // 6. It must survive the first moments.
  QPointer<QProcess> guard(process);
  // With the defaults a start takes 800 ms plus up to 300 ms more for a late exit. An engine that
  // dies after 100 ms is therefore reported only once the sleep is over. If stop() takes the
  // process meanwhile, process_ no longer matches and the process is not watched.
  co_await QCoro::sleepFor(options_.survivalWait);
  if (!self) co_return;
  const bool exited = co_await ProcessExitAwaiter(guard, options_.exitCodeWait);
  if (!self) co_return;
  if (exited) {
    const int code = processExitCode(guard);
    if (guard && process_ == guard) {
      process_ = nullptr;
      release(guard);
    }
    if (tempDir_ == myDir) removeTempDir();
    throw SingboxEngineException(QStringLiteral("sing-box завершился сразу (exit=") + QString::number(code) +
                                 QStringLiteral("). Проверь config, наличие wintun.dll и права администратора."));
  }

  // 7. From now on an exit is only logged (onProcessFinished).
  if (process_ == guard) watched_ = guard;
}

QCoro::Task<void> WindowsVpnEngine::stop() {
  QPointer<WindowsVpnEngine> self(this);
  // Covers the whole shutdown, so isStopping() stays true until the folder is gone.
  stopping_ = true;
  QPointer<QProcess> process(process_.data());
  process_ = nullptr;
  watched_ = nullptr;

  if (process) {
    if (process->state() != QProcess::NotRunning) {
#ifdef Q_OS_WIN
      // A console program ignores the close message QProcess::terminate
      // posts; on Windows the only way to end it is to end it at once.
      process->kill();
#else
      process->terminate();
#endif
      bool exited = co_await ProcessExitAwaiter(process, options_.stopWait);
      // The pointer is checked again because the process object may have been deleted during the
      // wait. With the default stopWait the two waits add up to at most about six seconds.
      if (!exited && process && process->state() != QProcess::NotRunning) {
        process->kill();
        exited = co_await ProcessExitAwaiter(process, options_.stopWait);
      }
    }
    release(process);
  }
  if (!self) co_return;

  removeTempDir();
  stopping_ = false;
}

}  // namespace tarlix
