#pragma once

// The host's answer to "launchInstallerUi" as the update flow reads it, and
// the update bar's stages.

#include <QString>
#include <QVariant>

#include <optional>

namespace tarlix {

struct WindowsInstallerLaunchResult {
  bool started = false;
  std::optional<qint64> earlyExitCode;
  std::optional<QString> error;

  // started only for the value true; earlyExitCode only for an integer;
  // error as text when present. Not a map: {false, error "invalid_native_result"}.
  static WindowsInstallerLaunchResult fromMap(const QVariant& reply);
  bool operator==(const WindowsInstallerLaunchResult&) const = default;
};

enum class WinUpdateStage { idle, downloading, launchingInstaller, installing, closing };

QString winUpdateStageName(WinUpdateStage stage);
QString winUpdateStageDescription(WinUpdateStage stage);

}  // namespace tarlix
