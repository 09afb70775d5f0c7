#pragma once

// The machine's stable identifier, used once to make the device id that the
// local store keeps for good.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace tarlix {

// Reads the value line of
//   reg query HKLM\SOFTWARE\Microsoft\Cryptography /v MachineGuid
// ("    MachineGuid    REG_SZ    <guid>") and gives "windows:" followed by the
// lower-cased GUID. Nothing when the exit code is not 0 or no usable value
// line is found.
std::optional<QString> parseWindowsMachineGuid(int exitCode, const QByteArray& standardOutput,
                                               const QByteArray& standardError);

// "linux:" followed by the trimmed, lower-cased contents of a machine-id
// file; nothing when the file is missing, unreadable or blank.
std::optional<QString> readLinuxMachineId(const QString& path = QStringLiteral("/etc/machine-id"));

// A registry query through a program (kept for checking the output reader
// against a real query); the application itself reads the registry directly
// (services/machine_guid.h). The program is always given by full path.
struct MachineGuidQuery {
  QString program = QStringLiteral("C:\\Windows\\System32\\reg.exe");
  QStringList arguments = {QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography"),
                           QStringLiteral("/v"), QStringLiteral("MachineGuid")};
  // A registry query answers at once; one that hangs is given up and killed.
  std::chrono::milliseconds timeout{15000};
};

// Runs the query program directly (no command shell) and parses its output.
// Any failure, a program that cannot be started included, gives nothing.
QCoro::Task<std::optional<QString>> loadWindowsMachineGuid(MachineGuidQuery query = {});

// The platform's stable machine identifier: the Windows machine GUID (read
// from the registry, "windows:" + lower case) on Windows, the systemd machine
// id elsewhere. Never fails.
QCoro::Task<std::optional<QString>> loadStableDeviceId();

// A random version-4 UUID, lower case with hyphens, 36 characters.
QString makeRandomDeviceId();

}  // namespace tarlix
