/*
 * Reads the host's loosely typed reply into a strict result, where a value of an unexpected type
 * never counts as a successful start, and maps the update stages to their names and to the
 * sentences shown to the user.
 */
#include "windows_installer_launch.h"

#include <QVariantMap>

namespace tarlix {

WindowsInstallerLaunchResult WindowsInstallerLaunchResult::fromMap(const QVariant& reply) {
  if (reply.typeId() != QMetaType::QVariantMap) return {false, std::nullopt, QStringLiteral("invalid_native_result")};
  const QVariantMap map = reply.toMap();
  WindowsInstallerLaunchResult result;
  const QVariant started = map.value(QStringLiteral("started"));
  // A missing key, the number 1 or the text "true" all count as not started.
  result.started = started.typeId() == QMetaType::Bool && started.toBool();
  const QVariant code = map.value(QStringLiteral("earlyExitCode"));
  // Other types leave the code empty, so launchFailureMessage moves on to the error text.
  if (code.typeId() == QMetaType::Int || code.typeId() == QMetaType::LongLong) result.earlyExitCode = code.toLongLong();
  if (map.contains(QStringLiteral("error"))) {
    const QVariant error = map.value(QStringLiteral("error"));
    // A key that is present but null still counts as an error, with the text "null".
    result.error = error.isNull() ? QStringLiteral("null") : error.toString();
  }
  return result;
}

QString winUpdateStageName(WinUpdateStage stage) {
  switch (stage) {
    case WinUpdateStage::downloading: return QStringLiteral("downloading");
    case WinUpdateStage::launchingInstaller: return QStringLiteral("launchingInstaller");
    case WinUpdateStage::installing: return QStringLiteral("installing");
    case WinUpdateStage::closing: return QStringLiteral("closing");
    // Idle shares the final return, and there is no default label, so compilers that check enum
    // switches can point out an added stage.
    case WinUpdateStage::idle: break;
  }
  return QStringLiteral("idle");
}

QString winUpdateStageDescription(WinUpdateStage stage) {
  switch (stage) {
    case WinUpdateStage::downloading: return QStringLiteral("Скачиваем обновление…");
    case WinUpdateStage::launchingInstaller: return QStringLiteral("Запускаем установку…");
    case WinUpdateStage::installing: return QStringLiteral("Установка уже идет. Приложение скоро откроется снова.");
    case WinUpdateStage::closing: return QStringLiteral("Закрываем текущее окно…");
    case WinUpdateStage::idle: break;
  }
  return QStringLiteral("Скачайте и установите новую версию приложения.");
}

}  // namespace tarlix
