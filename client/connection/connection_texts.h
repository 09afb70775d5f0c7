#pragma once

// What the connection says: its fixed texts, the labels of the running
// connection, the notices for failed starts and configuration requests, and
// the texts of the runtime reports.

#include <QString>

#include <exception>
#include <optional>

#include "services/local_store.h"
#include "services/vpn_api.h"
#include "services/vpn_connection_manager.h"

namespace tarlix {

namespace connection_text {
inline const QString kNoApiBaseUrl = QStringLiteral("Не задан API_BASE_URL.");
inline const QString kStillStopping = QStringLiteral("VPN еще завершает отключение. Попробуйте через секунду.");
inline const QString kSessionMissing = QStringLiteral("Сессия не найдена. Войдите снова.");
inline const QString kSessionExpired = QStringLiteral("Сессия истекла. Войдите снова.");
inline const QString kServersUnavailable = QStringLiteral("Не удалось загрузить список серверов. Попробуйте еще раз.");
inline const QString kSubscriptionInactive = QStringLiteral("Подписка истекла. Откройте Тарифы для продления.");
inline const QString kConnectFailedPrefix = QStringLiteral("Не удалось подключиться: ");
inline const QString kConnectFailed = QStringLiteral("Не удалось подключиться. Попробуйте снова.");
inline const QString kStartFailed = QStringLiteral("Не удалось запустить VPN.");
inline const QString kNetworkChanged = QStringLiteral("Сеть изменилась. Переподключаем VPN с текущим профилем.");
inline const QString kOtherVpnActive =
    QStringLiteral("Обнаружен другой активный VPN. Отключите его перед запуском Tarlix.");
inline const QString kAuto = QStringLiteral("Авто");
inline const QString kConnectionLost = QStringLiteral("Соединение VPN потеряно.");
inline const QString kConnectionLostBlocked =
    QStringLiteral("Соединение VPN потеряно. Трафик вне VPN заблокирован.");
inline const QString kReconnecting = QStringLiteral(" Переподключаем…");
inline const QString kKillSwitchStillArmed =
    QStringLiteral("Kill switch не удалось снять: трафик вне VPN заблокирован.");
// Shown for a value that is not known (no engine, no protocol).
inline const QString kDash = QStringLiteral("—");
}  // namespace connection_text

// "vless-reality" → "VLESS Reality", "hysteria2" → "Hysteria2",
// "shadowsocks-2022" → "Shadowsocks 2022", "wireguard" → "WireGuard", else "VPN".
QString protocolLabel(const QString& protocolId);
// "Libbox", "Legacy" or "—"; " fallback" appended after a fallback.
QString engineLabel(std::optional<VpnEngineKind> kind, bool fallbackUsed);

// The notice for a failed start result.
QString startFailureNotice(const VpnStartResult& result);
// The notice for a failed configuration request.
QString connectFailureNotice(const std::exception_ptr& error);
// "protocol=… adapter=… engine=… policy=…", absent values as "-".
QString startResultContext(const VpnStartResult& result);

// What the runtime reports carry, from the stored record.
QString runtimeSnapshotMessage(const LastActiveRuntime& runtime);
QString runtimeSnapshotContext(const LastActiveRuntime& runtime);

// The text of a failure for logs and reports.
QString errorText(const std::exception_ptr& error);
// The API error inside `error` (copied into `holder`), else null.
const VpnApiException* asApiError(const std::exception_ptr& error, std::optional<VpnApiException>& holder);
// None for an empty text.
std::optional<QString> nonEmpty(const QString& text);

}  // namespace tarlix
