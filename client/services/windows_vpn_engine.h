#pragma once

// The engine process: `WindowsVpnEngine` runs the engine program
// ("sing-box") as a child process with a configuration file in a temporary
// folder, watches and stops it and passes its output lines on as a log.

#include "services/engine_output_lines.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarlix {

// A failed engine start. Its text form is "SingboxEngineException(<message>)".
class SingboxEngineException : public std::exception {
 public:
  explicit SingboxEngineException(QString message);
  const QString& message() const { return message_; }
  QString toString() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString message_;
  std::string what_;
};

// The configuration file or its folder could not be written.
class EngineFileError : public std::runtime_error {
 public:
  explicit EngineFileError(const QString& message)
      : std::runtime_error(message.toStdString()) {}
};

// A broadcast stream of engine output lines. Listeners connect to `line`;
// lines emitted while nobody listens are lost.
class EngineLogHistory;

class EngineLogStream : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void line(const QString& line);
};

class WindowsVpnEngine : public QObject {
  Q_OBJECT
 public:
  struct Options {
    // Full paths of the engine program, tried in order; the first existing
    // file wins. Empty: defaultProgramCandidates() of the host's folder.
    QStringList programCandidates;
    // Name used in failure messages ("sing-box.exe" on Windows).
    QString programLabel = defaultProgramLabel();
    // Parent of the temporary folders. Empty: the system temporary folder.
    QString temporaryRoot;
    // How long a fresh engine must survive, the further wait for its exit
    // code, and how long a terminate request may take before the kill.
    std::chrono::milliseconds survivalWait{800};
    std::chrono::milliseconds exitCodeWait{300};
    std::chrono::milliseconds stopWait{3000};
  };

  // The only places the engine program is taken from. The client runs with
  // administrator rights, so a program in the working folder or on the
  // search path (which a user could plant) is never started.
  // Windows: "<hostDir>\sing-box.exe". Elsewhere: "<hostDir>/sing-box",
  // "/usr/bin/sing-box", "/usr/local/bin/sing-box".
  static QStringList defaultProgramCandidates(const QString& hostDir);
  static QString defaultProgramLabel();

  explicit WindowsVpnEngine(QObject* parent = nullptr);
  explicit WindowsVpnEngine(Options options, QObject* parent = nullptr);
  ~WindowsVpnEngine() override;

  // Writes `configText` as "config.json" into a new "tarlix-vpn-" folder and
  // starts the engine with "run", "-c", <path>. Returns at once when an
  // engine already runs. Throws SingboxEngineException when the program
  // cannot be started or exits within the survival window, EngineFileError
  // when the folder or file cannot be written. The folder is removed on
  // every failure.
  QCoro::Task<void> start(QString configText);
  // Terminates the engine (killed when it outlives the stop wait) and
  // removes the folder. Never throws.
  QCoro::Task<void> stop();

  bool isRunning() const { return process_ != nullptr && !stopping_; }
  bool isStopping() const { return stopping_; }
  bool holdsProcess() const { return process_ != nullptr; }

  // This engine's output lines.
  EngineLogStream* logStream() { return &logStream_; }
  // The process-wide stream of every engine's output lines (the log viewer
  // listens here). Created on first use, never closed.
  static EngineLogStream* globalLogStream();
  // The newest lines of the process-wide stream, from its first line on.
  static EngineLogHistory* globalLogHistory();

  // Operating-system id of the held process, or 0.
  qint64 processId() const { return process_ ? process_->processId() : 0; }
  // The folder of the current configuration, or empty.
  QString temporaryDirectory() const { return tempDir_; }
  // The program the next start would run, or empty when none exists.
  QString resolveProgram() const;
  // The resolved program, else the first absolute candidate (so that a
  // failed start carries the system's own error text), else none.
  QString pickProgram() const;
  // Writes the configuration into a fresh folder (held in tempDir_) and
  // answers the file's path. Throws EngineFileError.
  QString writeConfigFile(const QString& configText);

 signals:
  // The running engine ended on its own (not through stop, and after it
  // survived its start). Emitted once the engine has forgotten it.
  void exitedUnexpectedly(int exitCode);

 private:
  // Output state of one process: a splitter per stream.
  struct ProcessOutput {
    EngineOutputLines standardOutput;
    EngineOutputLines standardError;
    bool pumpScheduled = false;
    bool ended = false;             // no more bytes will come
    bool drained = false;           // everything delivered
    bool releaseRequested = false;  // delete once drained
  };

  void attachOutput(QProcess* process);
  void pumpOutput(QProcess* process);
  void forwardLine(const QString& line);
  void onProcessFinished(QProcess* process);
  void removeTempDir();
  void release(QProcess* process);

  Options options_;
  QPointer<QProcess> process_;
  // The held process once it survived its start; only its exit is logged.
  QPointer<QProcess> watched_;
  QHash<QProcess*, std::shared_ptr<ProcessOutput>> outputs_;
  QString tempDir_;
  bool stopping_ = false;
  EngineLogStream logStream_;
};

}  // namespace tarlix
