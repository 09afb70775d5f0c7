/*
 * Finds another VPN interface that is up, so that a start can be refused before two tunnels
 * compete. On Windows the probe runs a PowerShell command and takes the adapter name from its
 * output; elsewhere it reads the interface folders under /sys/class/net. Both paths skip the
 * client's own TarlixTun and answer with the first match. A probe that fails or times out gives
 * the same empty answer as finding nothing, so it never blocks a connection by itself.
 */
#include "services/windows_vpn_compatibility.h"

#include "services/process_waits.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QCoro/QCoroTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tarlix {


// TarlixTun has to be excluded by name because it would match the TUN pattern itself. The command
// prints one bare name, or nothing at all, which adapterNameFromProbeOutput turns into "none".
QString WindowsVpnCompatibility::powerShellProbeCommand() {
  // PowerShell writes to a pipe in the console's OEM code page unless told
  // otherwise; UTF-8 without a byte order mark keeps a Cyrillic name intact.
  return QStringLiteral(
      "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
      "$adapter = Get-NetAdapter | Where-Object { $_.Status -eq 'Up' -and $_.Name -ne 'TarlixTun' -and "
      "($_.InterfaceDescription -match 'Wintun|TAP|TUN|WireGuard' -or $_.Name -match "
      "'WireGuard|OpenVPN|Amnezia|Outline|Tailscale|ZeroTier|VPN|TUN|TAP') } | Select-Object -First 1 "
      "-ExpandProperty Name; if ($adapter) { $adapter }");
}

// Trimming also removes the carriage return of Windows line ends: "\r\nOutline\r\n" splits into a
// blank line, "Outline" and an empty rest, and gives "Outline".
std::optional<QString> WindowsVpnCompatibility::adapterNameFromProbeOutput(const QByteArray& output) {
  QByteArray bytes = output;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  const QString text = QString::fromUtf8(bytes);
  for (const QString& line : text.split(u'\n')) {
    const QString name = line.trimmed();
    if (!name.isEmpty()) return name;
  }
  return std::nullopt;
}

// The first pattern matches anywhere in the name, so "tun0" and "MyVPN" both count. The second is
// anchored at the start: "wg0" matches, "xwg0" does not.
bool WindowsVpnCompatibility::looksLikeVpnName(const QString& name) {
  static const QRegularExpression windowsNames(
      QStringLiteral("WireGuard|OpenVPN|Amnezia|Outline|Tailscale|ZeroTier|VPN|TUN|TAP"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression linuxNames(QStringLiteral("^(wg|ppp|utun)"),
                                             QRegularExpression::CaseInsensitiveOption);
  return windowsNames.match(name).hasMatch() || linuxNames.match(name).hasMatch();
}

std::optional<QString> WindowsVpnCompatibility::scanNetClass(const QString& root) {
  const QDir dir(root);
  const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  // A file that is missing or unreadable reads as empty text, which fails the flags and operstate
  // checks below, so an interface that vanishes during the scan is skipped.
  const auto readSmall = [](const QString& path) -> QString {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
  };
  for (const QString& name : names) {
    if (name == QLatin1String("TarlixTun")) continue;
    const QString base = dir.filePath(name) + QStringLiteral("/");
    bool ok = false;
    // Base 16 accepts the 0x prefix: "0x1003" has bit 0 set and counts as up, "0x1002" does not.
    const qulonglong flags = readSmall(base + QStringLiteral("flags")).toULongLong(&ok, 16);
    if (!ok || (flags & 0x1) == 0) continue;  // IFF_UP
    const QString state = readSmall(base + QStringLiteral("operstate"));
    // TUN devices commonly report "unknown" even while they carry traffic, so accepting only "up"
    // would miss them.
    if (state != QLatin1String("up") && state != QLatin1String("unknown")) continue;
    // The device checks catch a VPN interface whose name gives nothing away.
    const bool tunOrTap = QFileInfo::exists(base + QStringLiteral("tun_flags"));
    const bool wireGuard = readSmall(base + QStringLiteral("uevent"))
                               .split(u'\n')
                               .contains(QStringLiteral("DEVTYPE=wireguard"));
    if (tunOrTap || wireGuard || looksLikeVpnName(name)) return name;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> WindowsVpnCompatibility::findActiveThirdPartyVpnAdapter(
    VpnConnectionContext context, QString adapterId) {
  Q_UNUSED(context);
  Q_UNUSED(adapterId);
  try {
#ifdef Q_OS_WIN
    // The system's own PowerShell by full path: the client runs elevated
    // and never takes a program from the search path.
    wchar_t systemDir[MAX_PATH] = {0};
    const UINT length = GetSystemDirectoryW(systemDir, MAX_PATH);
    // On success the length excludes the terminating null; a value of MAX_PATH or more is the size
    // needed, with no usable path in the buffer.
    if (length == 0 || length >= MAX_PATH) co_return std::nullopt;
    const QString program = QString::fromWCharArray(systemDir, static_cast<int>(length)) +
                            QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe");
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                          QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), QStringLiteral("-Command"),
                          powerShellProbeCommand()});
    process.start(QIODevice::ReadOnly);
    if (!co_await ProcessStartedAwaiter(&process)) co_return std::nullopt;
    // A probe that hangs must not hold the connection up for good.
    if (!co_await ProcessExitAwaiter(&process, std::chrono::seconds(20))) {
      process.kill();
      // Gives the killed process time to end, because destroying a QProcess that still runs blocks
      // the thread.
      co_await ProcessExitAwaiter(&process, std::chrono::seconds(2));
      co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) co_return std::nullopt;
    co_return adapterNameFromProbeOutput(process.readAllStandardOutput());
#else
    co_return scanNetClass(QStringLiteral("/sys/class/net"));
#endif
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace tarlix
