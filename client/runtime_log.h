#pragma once

// Diagnostics files of the application: the start-up trace and the runtime
// log that copies every debug message into "runtime-debug.log".

#include <QDateTime>
#include <QString>

namespace tarlix {

// The folder of both log files, created on demand:
// Windows: %LOCALAPPDATA%\TarlixVPN\logs, else <temp>\TarlixVPN\logs;
// elsewhere: $XDG_STATE_HOME/TarlixVPN/logs, else ~/.local/state/TarlixVPN/logs.
QString logDirectory();

// Local time without a zone: 2026-04-09T17:05:03.120
QString formatLogTimestamp(const QDateTime& time);

// Appends "<timestamp> <text>\n" to "startup-trace.log". Never fails.
void writeStartupTrace(const QString& text);

// One process-wide message handler that keeps the previous handler (the
// console) and also appends each non-empty message, time-stamped, to
// "runtime-debug.log".
class WindowsRuntimeLog {
 public:
  // Installs once; later calls do nothing while the file is open. When the
  // folder or file cannot be opened the console keeps working and a later
  // call tries again.
  static void ensureInstalled();
  static bool isInstalled();
  // Full path of the open log file, empty when none.
  static QString filePath();
  // Restores the previous handler and closes the file.
  static void uninstall();
};

}  // namespace tarlix
