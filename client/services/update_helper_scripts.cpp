/*
 * Turns a script template from the application's resources into the text, and for Windows the
 * command line, that runs the updater helper. The build functions escape both paths for the single
 * quotes of the target shell before putting them in place of the placeholders. A template that
 * cannot be read gives an empty string, which stays empty through the replacing, so callers can
 * test the finished script for it.
 */
#include "update_helper_scripts.h"

#include <QByteArray>
#include <QFile>

namespace tarlix {
namespace {

QString resourceText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QString fillTemplate(QString text, const QString& installerPath, const QString& appPath) {
  text.replace(QLatin1String(kInstallerPathPlaceholder), installerPath);
  text.replace(QLatin1String(kAppPathPlaceholder), appPath);
  return text;
}

}  // namespace

QString psSingleQuote(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('\''), QStringLiteral("''"));
  return out;
}

QString shSingleQuote(const QString& text) {
  QString out = text;
  // The first quote closes the string, the backslash pair adds a literal quote and the last one
  // reopens it: a'b inside quotes becomes 'a'\''b'.
  out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return out;
}

QString powershellEncodedCommand(const QString& script) {
  QByteArray bytes;
  bytes.reserve(script.size() * 2);
  for (const QChar unit : script) {
    const char16_t value = unit.unicode();
    // Low byte first, as PowerShell expects: "A" (0x0041) gives the bytes 41 00 and the text
    // "QQA=".
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>(value >> 8));
  }
  return QString::fromLatin1(bytes.toBase64());
}

QString windowsUpdaterHelperTemplate() {
  return resourceText(QStringLiteral(":/update_helper/windows_updater_helper.ps1"));
}

QString linuxUpdaterHelperTemplate() {
  return resourceText(QStringLiteral(":/update_helper/linux_updater_helper.sh"));
}

QString buildWindowsUpdaterHelperScript(const QString& appPath, const QString& installerPath) {
  return fillTemplate(windowsUpdaterHelperTemplate(), psSingleQuote(installerPath), psSingleQuote(appPath));
}

QString buildLinuxUpdaterHelperScript(const QString& appPath, const QString& installerPath) {
  return fillTemplate(linuxUpdaterHelperTemplate(), shSingleQuote(installerPath), shSingleQuote(appPath));
}

QString windowsPowerShellPath(const QString& windir) {
  // Without WINDIR the doubled separator is kept as written; Windows reads it as one.
  const QString base = windir.isEmpty() ? QStringLiteral("C:\\\\Windows") : windir;
  return base + QStringLiteral("\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

QString powershellHelperArguments(const QString& encodedScript) {
  // Base64 has no spaces or quotes, so the script needs no quoting here.
  return QStringLiteral("-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -STA -EncodedCommand ") +
         encodedScript;
}

}  // namespace tarlix
