/*
 * Each setter stores its value first and then emits the matching Qt signals, so a directly
 * connected slot already reads the new data. Setters compare with the old value and stay silent
 * when nothing changed, except those for the message, the connect time and the server list, which
 * announce each write.
 */
#include "connection/connection_status.h"

#include "connection/connection_texts.h"

namespace tarlix {

QString connectionStateName(ConnectionState state) {
  switch (state) {
    case ConnectionState::Connecting: return QStringLiteral("connecting");
    case ConnectionState::Connected: return QStringLiteral("connected");
    case ConnectionState::Reconnecting: return QStringLiteral("reconnecting");
    case ConnectionState::Disconnecting: return QStringLiteral("disconnecting");
    case ConnectionState::Lost: return QStringLiteral("lost");
    // Leaves the switch so that the final return serves this state and also a value outside the
    // enum.
    case ConnectionState::Disconnected: break;
  }
  return QStringLiteral("disconnected");
}

ConnectionStatus::ConnectionStatus(QObject* parent)
    : QObject(parent), protocolLabel_(connection_text::kDash), engineLabel_(connection_text::kDash) {}

bool ConnectionStatus::isConnecting() const {
  return state_ == ConnectionState::Connecting || state_ == ConnectionState::Reconnecting;
}

bool ConnectionStatus::isIdle() const { return !isConnected() && !isConnecting(); }

void ConnectionStatus::setState(ConnectionState state, ConnectionReason reason) {
  // A new reason alone counts as a change: going from Lost with TunnelLost to Lost with None still
  // notifies.
  if (state == state_ && reason == reason_) return;
  state_ = state;
  reason_ = reason;
  emit stateChanged();
  // Sent along with stateChanged so that a listener of the figures alone also refreshes when the
  // state moves.
  emit figuresChanged();
}

void ConnectionStatus::setTrafficBlocked(bool blocked) {
  if (blocked == trafficBlocked_) return;
  trafficBlocked_ = blocked;
  emit stateChanged();
  emit figuresChanged();
}

void ConnectionStatus::setMessage(const QString& message) {
  // No comparison here: the same notice given twice is announced twice.
  message_ = message;
  emit messageChanged();
}

void ConnectionStatus::setProtocolLabel(const QString& label) {
  if (label == protocolLabel_) return;
  protocolLabel_ = label;
  emit figuresChanged();
}

void ConnectionStatus::setEngineLabel(const QString& label) {
  if (label == engineLabel_) return;
  engineLabel_ = label;
  emit figuresChanged();
}

void ConnectionStatus::setLatency(std::optional<int> milliseconds) {
  if (milliseconds == latency_) return;
  latency_ = milliseconds;
  emit figuresChanged();
}

void ConnectionStatus::setConnectedAt(std::optional<QDateTime> at) {
  connectedAt_ = std::move(at);
  emit figuresChanged();
}

void ConnectionStatus::setKillSwitchText(const QString& text) {
  if (text == killSwitchText_) return;
  killSwitchText_ = text;
  emit killSwitchChanged();
}

void ConnectionStatus::setServers(QList<ServerEntry> servers) {
  servers_ = std::move(servers);
  emit serversChanged();
}

void ConnectionStatus::setSelectedServerId(std::optional<QString> id) {
  // Trimming comes before the comparison: " de1 " is stored as "de1", while "  " becomes no value,
  // so a blank id given during automatic choice emits nothing.
  if (id) {
    *id = id->trimmed();
    if (id->isEmpty()) id.reset();
  }
  if (id == selectedId_) return;
  selectedId_ = std::move(id);
  emit selectionChanged();
}

}  // namespace tarlix
