/*
 * Sends kill switch requests to the host over a method channel and picks the server endpoints out
 * of a tunnel configuration. Most requests go through one shared helper that throws on a failed
 * reply and otherwise reduces the answer to a bool; the state query does its own call because it
 * expects a map. Endpoint extraction is separate from the channel and yields the list type that
 * enabling takes. The object holds no kill switch state of its own, so each answer comes from the
 * host.
 */
#include "services/windows_killswitch.h"

#include "services/vpn_json.h"
#include "services/windows_singbox_config.h"

#include <cmath>

namespace tarlix {

namespace {

// Expects a failed reply: anything but NotImplemented is written as an error code and message.
std::string describe(const QString& method, const MethodReply& reply) {
  if (reply.kind == MethodReply::Kind::NotImplemented)
    return QStringLiteral("No implementation found for method %1 on channel vpn/native").arg(method).toStdString();
  return QStringLiteral("%1: %2").arg(reply.errorCode, reply.errorMessage).toStdString();
}

// Accepts four dot-separated decimal numbers from 0 to 255, without blanks; a host name fails at
// its first character that is not a digit.
bool isIpv4(const QString& address) {
  const QStringList parts = address.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (const QString& part : parts) {
    if (part.isEmpty()) return false;
    int value = 0;
    for (const QChar c : part) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
      value = value * 10 + (c.unicode() - '0');
      // Testing after each digit also prevents overflow: a part "99999999999" is refused at 999.
      if (value > 255) return false;
    }
  }
  return true;
}

// Takes an integer, a fraction or text: 443, 443.9 and " 443 " all give 443, while 0.5 and true
// give nothing.
std::optional<int> portOf(const Json& value) {
  qint64 port = 0;
  if (value.is_number_integer()) {
    // Tested while still unsigned, because a huge value would turn negative when read as qint64.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > 65535u) return std::nullopt;
    port = value.get<qint64>();
  } else if (value.is_number_float()) {
    const double truncated = std::trunc(value.get<double>());
    // The negated form also refuses NaN, and the range test must come before the cast, which is
    // undefined for values that do not fit.
    if (!(truncated >= 1 && truncated <= 65535)) return std::nullopt;
    port = qint64(truncated);
  } else {
    bool ok = false;
    port = json::textOf(&value).trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return int(port);
}

}  // namespace

QVariantMap KillSwitchEndpoint::toMap() const {
  return {{QStringLiteral("ip"), ip}, {QStringLiteral("port"), port}, {QStringLiteral("protocol"), protocol}};
}

// The base class is initialised first, so describe reads `method` and `reply` before they are
// moved into the members.
KillSwitchChannelError::KillSwitchChannelError(QString method, MethodReply reply)
    : std::runtime_error(describe(method, reply)), method_(std::move(method)), reply_(std::move(reply)) {}

// Static, with its parameters held by value, so that the waiting coroutine depends on the channel
// but not on the WindowsKillSwitch object.
QCoro::Task<bool> WindowsKillSwitch::call(MethodChannel* channel, QString method, QVariant arguments) {
  const MethodReply reply = co_await channel->invokeMethod(method, std::move(arguments));
  if (!reply.ok()) throw KillSwitchChannelError(method, reply);
  // The type is tested first because toBool would also turn a number or a text into true.
  co_return reply.value.typeId() == QMetaType::Bool && reply.value.toBool();
}

// Not a coroutine itself: it builds the argument map and hands on the task of call(), which also
// carries any exception. An empty endpoint list is still sent.
QCoro::Task<bool> WindowsKillSwitch::enable(bool allowLan, bool blockIpv6OutsideVpn,
                                            QList<KillSwitchEndpoint> endpoints, bool strict) {
  QVariantList endpointMaps;
  for (const auto& endpoint : endpoints) endpointMaps.append(endpoint.toMap());
  QVariantMap arguments;
  arguments.insert(QStringLiteral("endpoints"), endpointMaps);
  arguments.insert(QStringLiteral("allowLan"), allowLan);
  arguments.insert(QStringLiteral("blockIpv6OutsideVpn"), blockIpv6OutsideVpn);
  if (strict) arguments.insert(QStringLiteral("strict"), true);
  return call(channel_, QStringLiteral("enableKillSwitch"), arguments);
}

QCoro::Task<bool> WindowsKillSwitch::permitTunInterface() {
  QVariantMap arguments;
  arguments.insert(QStringLiteral("interfaceName"), QString::fromLatin1(kTunInterfaceName));
  return call(channel_, QStringLiteral("permitTunInterface"), arguments);
}

// Sends an invalid QVariant for "no arguments", as do the calls below.
QCoro::Task<bool> WindowsKillSwitch::revokeTunPermit() {
  return call(channel_, QStringLiteral("revokeTunPermit"), QVariant());
}

QCoro::Task<bool> WindowsKillSwitch::disable() {
  return call(channel_, QStringLiteral("disableKillSwitch"), QVariant());
}

QCoro::Task<bool> WindowsKillSwitch::isEnabled() {
  return call(channel_, QStringLiteral("isKillSwitchEnabled"), QVariant());
}

QCoro::Task<bool> WindowsKillSwitch::cleanupStale() {
  return call(channel_, QStringLiteral("cleanupStaleKillSwitch"), QVariant());
}

QCoro::Task<KillSwitchHostState> WindowsKillSwitch::state() {
  const QString method = QStringLiteral("killSwitchState");
  const MethodReply reply = co_await channel_->invokeMethod(method, QVariant());
  if (!reply.ok()) throw KillSwitchChannelError(method, reply);
  // A reply that is not a map converts to an empty one and so reads as not armed.
  const QVariantMap map = reply.value.toMap();
  KillSwitchHostState state;
  const QVariant armed = map.value(QStringLiteral("armed"));
  state.armed = armed.typeId() == QMetaType::Bool && armed.toBool();
  if (state.armed) {
    const QVariant mode = map.value(QStringLiteral("mode"));
    // Armed filters without a readable mode become "unknown"; when nothing is armed, any mode in
    // the reply is ignored and the field stays empty.
    state.mode = mode.typeId() == QMetaType::QString ? mode.toString() : QStringLiteral("unknown");
  }
  co_return state;
}

QList<KillSwitchEndpoint> WindowsKillSwitch::extractEndpoints(const QString& configText) {
  const std::optional<Json> parsed = json::parseBounded(configText.toStdString());
  return parsed ? extractEndpoints(*parsed) : QList<KillSwitchEndpoint>();
}

QList<KillSwitchEndpoint> WindowsKillSwitch::extractEndpoints(const Json& config) {
  QList<KillSwitchEndpoint> endpoints;
  if (!config.is_object()) return endpoints;
  const Json* outbounds = json::member(config, "outbounds");
  if (outbounds == nullptr || !outbounds->is_array()) return endpoints;
  for (const Json& outbound : *outbounds) {
    // For a list element that is not an object, member() gives nullptr and the element is skipped.
    const Json* server = json::member(outbound, "server");
    const Json* serverPort = json::member(outbound, "server_port");
    if (server == nullptr || server->is_null() || serverPort == nullptr || serverPort->is_null()) continue;
    const QString address = json::textOf(server);
    if (!isIpv4(address)) continue;
    const std::optional<int> port = portOf(*serverPort);
    if (!port) continue;
    // The transport is not looked at, so one outbound on port 443 gives a tcp and a udp endpoint.
    // Outbounds that share a server produce repeated entries.
    endpoints.append({address, *port, QStringLiteral("tcp")});
    endpoints.append({address, *port, QStringLiteral("udp")});
  }
  return endpoints;
}

}  // namespace tarlix
