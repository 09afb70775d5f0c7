#pragma once

// The updater helper: a fixed text template kept in the application (a
// PowerShell program on Windows, a POSIX shell program on Linux) filled in
// with the installer path and the application path, and the command that
// starts it.

#include <QString>

namespace tarlix {

inline constexpr char kInstallerPathPlaceholder[] = "__INSTALLER_PATH__";
inline constexpr char kAppPathPlaceholder[] = "__APP_PATH__";

// Every "'" becomes "''" (text inside a PowerShell single-quoted string).
QString psSingleQuote(const QString& text);
// Every "'" becomes "'\''" (text inside a POSIX shell single-quoted string).
QString shSingleQuote(const QString& text);

// The script's UTF-16 code units little-endian, then standard Base64 with "=".
QString powershellEncodedCommand(const QString& script);

// The templates as stored in the application.
QString windowsUpdaterHelperTemplate();
QString linuxUpdaterHelperTemplate();

// Every installer placeholder is replaced first, then every application
// placeholder, each value escaped for the template's quoting first.
QString buildWindowsUpdaterHelperScript(const QString& appPath, const QString& installerPath);
QString buildLinuxUpdaterHelperScript(const QString& appPath, const QString& installerPath);

// WINDIR (or "C:\\Windows" when unset) + "\System32\WindowsPowerShell\v1.0\powershell.exe".
QString windowsPowerShellPath(const QString& windir);
// "-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -STA -EncodedCommand " + encoded.
QString powershellHelperArguments(const QString& encodedScript);

}  // namespace tarlix
