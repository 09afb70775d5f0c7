/*
 * Builds the user-facing notices and the key=value lines for reports out of start results, stored
 * runtime records and caught exceptions. The functions keep no state. Unknown codes, absent values
 * and blank texts each have a fallback, so a caller gets a usable text without checking its input
 * first.
 */
#include "connection/connection_texts.h"

#include "services/vpn_json.h"
#include "services/windows_vpn_adapter.h"

namespace tarlix {

namespace {

using connection_text::kDash;

// An absent value and an empty one both print as a plain ASCII hyphen, which keeps every key of a
// context line followed by something. This differs from kDash, the long dash used in labels.
QString orDash(const std::optional<QString>& value) {
  if (!value || value->isEmpty()) return QStringLiteral("-");
  return *value;
}

}  // namespace

std::optional<QString> nonEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must hold an
// exception, since rethrowing a null one is undefined. Handlers are tried in order, so the two
// types with their own toString() stand before the general one.
QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VpnApiException& e) {
    return e.toString();
  } catch (const SingboxEngineException& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

const VpnApiException* asApiError(const std::exception_ptr& error, std::optional<VpnApiException>& holder) {
  try {
    std::rethrow_exception(error);
  } catch (const VpnApiException& e) {
    // The copy outlives the handler, whereas the caught object may be destroyed once the handler
    // ends. The returned pointer is therefore valid only while the caller's holder lives and is
    // not refilled.
    holder.emplace(e);
    return &*holder;
  } catch (...) {
  }
  return nullptr;
}

QString protocolLabel(const QString& protocolId) {
  const QString id = protocolId.trimmed().toLower();
  if (id == QLatin1String("vless-reality")) return QStringLiteral("VLESS Reality");
  if (id == QLatin1String("hysteria2")) return QStringLiteral("Hysteria2");
  if (id == QLatin1String("shadowsocks-2022")) return QStringLiteral("Shadowsocks 2022");
  if (id == QLatin1String("wireguard")) return QStringLiteral("WireGuard");
  return QStringLiteral("VPN");
}

QString engineLabel(std::optional<VpnEngineKind> kind, bool fallbackUsed) {
  // An absent kind equals neither enumerator and keeps the dash. So libbox with a fallback gives
  // "Libbox fallback", but no kind with a fallback stays "—".
  QString label = kDash;
  if (kind == VpnEngineKind::libbox) label = QStringLiteral("Libbox");
  if (kind == VpnEngineKind::legacy) label = QStringLiteral("Legacy");
  if (fallbackUsed && label != kDash) label += QStringLiteral(" fallback");
  return label;
}

QString startFailureNotice(const VpnStartResult& result) {
  // A missing code becomes an empty string, matches no branch and ends at the general start
  // failure text.
  const QString code = result.errorCode.value_or(QString());
  if (code == QLatin1String("other_vpn_active")) {
    // This is the one code for which the result's own message is preferred over a fixed text.
    return result.errorMessage && !result.errorMessage->isEmpty() ? *result.errorMessage : connection_text::kOtherVpnActive;
  }
  if (code == QLatin1String("vpn_permission_denied")) return QStringLiteral("Разрешение VPN не выдано.");
  if (code == QLatin1String("mock_config")) return QStringLiteral("Backend вернул mock-конфиг.");
  if (code == QLatin1String("unsupported_protocol")) {
    return QStringLiteral("Этот протокол пока не поддерживается в приложении.");
  }
  if (code == QLatin1String("mode_preference_unavailable")) {
    return QStringLiteral("Для этого сервера сейчас недоступен выбранный режим подключения.");
  }
  if (code == QLatin1String("protocol_override_unavailable")) {
    return QStringLiteral("Выбранный протокол сейчас не приходит с backend для этого сервера.");
  }
  return connection_text::kStartFailed;
}

QString connectFailureNotice(const std::exception_ptr& error) {
  std::optional<VpnApiException> holder;
  const VpnApiException* api = asApiError(error, holder);
  // Errors of other types get the general notice, so their technical text does not reach the user.
  if (!api) return connection_text::kConnectFailed;
  const QString message = api->message().trimmed();
  // With message "Limit reached" and error "limit" the notice ends in "Limit reached (limit)";
  // with a blank message it ends in "limit" alone, without brackets.
  if (message.isEmpty()) return connection_text::kConnectFailedPrefix + api->error();
  return connection_text::kConnectFailedPrefix + message + QStringLiteral(" (") + api->error() + QStringLiteral(")");
}

QString startResultContext(const VpnStartResult& result) {
  const std::optional<QString> engine =
      result.engineKind ? std::optional<QString>(valueName(*result.engineKind)) : std::nullopt;
  return QStringLiteral("protocol=") + orDash(result.protocolId) + QStringLiteral(" adapter=") +
         orDash(result.adapterId) + QStringLiteral(" engine=") + orDash(engine) + QStringLiteral(" policy=") +
         orDash(result.policy);
}

QString runtimeSnapshotMessage(const LastActiveRuntime& runtime) {
  QString message = runtime.protocolLabel.value_or(QString()).trimmed();
  if (message.isEmpty()) message = QStringLiteral("VPN");
  const QString engine = runtime.engineLabel.value_or(QString()).trimmed();
  // The stored engine label may itself be the dash for an unknown engine, so it is skipped like an
  // empty one: "Hysteria2" with "Libbox" gives "Hysteria2 • Libbox", with "—" just "Hysteria2".
  if (!engine.isEmpty() && engine != kDash) message += QStringLiteral(" • ") + engine;
  return message;
}

QString runtimeSnapshotContext(const LastActiveRuntime& runtime) {
  return QStringLiteral("serverId=") + orDash(runtime.serverId) + QStringLiteral(" protocolId=") +
         orDash(runtime.protocolId) + QStringLiteral(" engineId=") + orDash(runtime.engineId) +
         QStringLiteral(" fallback=") + (runtime.fallbackUsed ? QStringLiteral("1") : QStringLiteral("0")) +
         QStringLiteral(" adapterId=") + orDash(runtime.adapterId) + QStringLiteral(" policy=") +
         orDash(runtime.policy);
}

}  // namespace tarlix
